/*
 * Loads the installation into the main window and then supervises it from timer ticks. A main tick
 * drains the input rings into tallies and module records, judges which modules have been silent
 * too long, follows up on restarts and sends the start-up program what waits for it. m_modules and
 * m_supervision run in parallel, and a module is passed around as a position counted from 1: 0
 * means none, and 1 is the start-up program. Messages to that program are spaced out through
 * m_startupQueue. StartProgram has to succeed before ticks are of use, and EndProgram undoes the
 * load once.
 */
#include "core/manager/Manager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundations/IniFile.h"
#include "foundations/dtkBasicUtilities.h"
#include "installation/ModuleList.h"
#include "views/files/ConfigBackup.h"
#include "views/files/ScnFile.h"

namespace korvane {

namespace {

// ReadSettings and SaveSettings share this section name, so a change here leaves the settings of
// existing files unread.
constexpr const char* kSection = "Korvane";

// The widths the rows' first columns are padded to, shared with their headings.
constexpr size_t kProgramWidth = 25;  // active modules: program, then input file
constexpr size_t kRingWidth = 20;     // active rings: name, then key and size
constexpr size_t kRingIdWidth = 32;   // name tables: name, then id
constexpr size_t kInstIdWidth = 28;
constexpr size_t kModuleIdWidth = 32;
constexpr size_t kMessageIdWidth = 28;

// name padded with blanks to width (a longer name stays whole), then the id.
std::string NameRow(const std::string& name, size_t width, int64_t id) {
    std::string row = name;
    if (row.size() < width) {
        row.append(width - row.size(), ' ');
    }
    // SignedText puts a blank or a minus first, so the digits begin one column after the padding,
    // where the headings have their "Id".
    return row + SignedText(id);
}

std::string Padded(const std::string& text, size_t width) {
    return text.size() < width ? text + std::string(width - text.size(), ' ') : text;
}

// Whole seconds between two monotonic readings.
double WholeSeconds(double later, double earlier) {
    // The order of the two readings does not matter. Fractions are dropped, so 5.9 seconds count
    // as 5 and a test for more than 5 first holds at 6.
    return std::floor(std::fabs(later - earlier));
}

// A path of at most width characters: a longer one keeps its beginning and
// its end (the folder's own name) around "...", so that it never reads as
// another folder, as a cut would (".../run-1/watched" cut to ".../").
std::string MiddleShortened(const std::string& path, size_t width) {
    if (path.size() <= width) {
        return path;
    }
    // The three dots come off the width, then a third goes to the beginning and the rest to the
    // end: a width of 30 gives 9 + 3 + 18 characters. The width must be at least 3, since the
    // unsigned subtraction would wrap below that.
    const size_t head = (width - 3) / 3;
    return path.substr(0, head) + "..." + path.substr(path.size() - (width - 3 - head));
}

// A row of the Active Rings page: name, key and size.
std::string RingRow(const std::string& name, int16_t key, int32_t size) {
    return Padded(name, kRingWidth) + SignedText(key) + "   " + SignedText(size) + "k";
}

std::string Megabytes(double bytes) {
    // A megabyte is a million bytes here, not 1048576: 25000000 bytes read as 25.
    return std::to_string(static_cast<int64_t>(RoundHalfEven(bytes / 1000000.0)));
}

}  // namespace

std::string ListHeader(ViewList list) {
    switch (list) {
        case ViewList::Environment:
            return "Variable=value";
        case ViewList::RingIds:
            return Padded("Ring", kRingIdWidth) + " Id";
        case ViewList::InstallationIds:
            return Padded("Installation", kInstIdWidth) + " Id";
        case ViewList::ModuleIds:
            return Padded("Module", kModuleIdWidth) + " Id";
        case ViewList::MessageIds:
            return Padded("Message type", kMessageIdWidth) + " Id";
        case ViewList::ActiveModules:
            return Padded("Program", kProgramWidth) + "Input file";
        case ViewList::ActiveRings:
            return Padded("Ring", kRingWidth) + "  Key   Size";
        case ViewList::Stations:
            // Leaves the switch for the return below it, which also gives a value outside the
            // enumeration a heading.
            break;
    }
    return "Nt Sta  Cmp";
}

std::string SignedText(int64_t value) {
    // The sign always takes one column, so 5 becomes " 5" and -5 becomes "-5". List rows and log
    // texts such as "Ring 1005" written with this function get their blank from here.
    return (value < 0 ? "-" : " ") + std::to_string(value < 0 ? -value : value);
}

// Gives at least three digits, so 7 reads as "007". A comma goes in wherever the digits still to
// come are a multiple of three: 1234567 has 6 left after the 1 and 3 left after the 4, which gives
// 1,234,567. The sign is added last so that it does not disturb the counting.
std::string GroupedCount(int64_t value) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (digits.size() < 3) {
        digits.insert(0, 3 - digits.size(), '0');
    }
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            grouped += ',';
        }
        grouped += digits[i];
    }
    return (value < 0 ? "-" : "") + grouped;
}

// The watched-directory page's ways out: status messages to the ordinary
// recipient, the settings save and the main window.
class Manager::WatchBridge final : public StatusSender, public SettingsSaver, public WatchView {
  public:
    explicit WatchBridge(Manager& manager) : m(manager) {}

    void SendStatus(const std::string& subject, const std::vector<std::string>& lines) override {
        m.SendStatusMessage(subject, lines, m.m_emailRecipient);
    }
    void SaveSettings() override { m.SaveSettings(); }
    void SetCleaningText(const std::string& text) override { m.m_s.view.SetCleaningText(text); }
    void SetWatchList(const std::vector<std::string>& rows) override {
        m.m_s.view.SetWatchList(rows);
    }
    void SetBusy(bool busy) override { m.m_s.view.SetBusy(busy); }
    void Said(const std::string& line) override { m.Say(line); }
    void SetMainWindowEnabled(bool enabled) override {
        m.m_s.view.SetEnabled(enabled);
        // Enabling the window also brings it up again; disabling it leaves it showing.
        if (enabled) {
            m.m_s.view.Show();
        }
    }

  private:
    // Not owned. The manager owns the bridge, so the reference holds as long as the bridge does.
    Manager& m;
};

// The later initialisers read m_s and m_program, not the parameter, which has been moved from by
// then; the members must therefore stay declared in this order. The body fills in services the
// caller left out, builds the watched-directory page around the bridge and hooks the manager into
// the rings and the server.
Manager::Manager(ManagerServices services)
    : m_s(std::move(services)), m_program(m_s.program), m_clock(m_program.clock) {
    // Drives given by the caller are used as they are; otherwise the manager owns a set of its
    // own. The pointer is stored back into m_s because DirectoryUsage and the status report read
    // it there as well as the page.
    if (m_s.watch.drives == nullptr) {
        m_systemDrives = std::make_unique<SystemDriveSpace>();
        m_s.watch.drives = m_systemDrives.get();
    }
    m_watchBridge = std::make_unique<WatchBridge>(*this);
    WatchServices watch;
    watch.clock = &m_clock;
    watch.drives = m_s.watch.drives;
    watch.status = m_watchBridge.get();
    watch.settings = m_watchBridge.get();
    watch.view = m_watchBridge.get();
    watch.yield = m_s.watch.yield;
    watch.log = [this](const std::string& line) { LogProgram(-1, line); };
    watch.chooser = m_s.watch.chooser;
    watch.properties = m_s.watch.properties;
    m_watch = std::make_unique<WatchedDirectoryPage>(std::move(watch));
    // Empty hooks get a default here, so later code calls them without testing. The default exit
    // does nothing, which means that EndProgram then returns to its caller.
    if (!m_s.environment) {
        m_s.environment = SystemEnvironment();
    }
    if (!m_s.sleep) {
        m_s.sleep = [](int) {};
    }
    if (!m_s.exit) {
        m_s.exit = [](int) {};
    }
    m_s.rings.DialogClosed = [this] { OnDialogClosed(); };
    m_s.rings.RingsChosen = [this](const std::vector<std::string>& names) { OnRingsChosen(names); };
    m_s.rings.ShutdownRequested = [this] {
        EndProgram("the installation's terminate flag was set");
    };
    if (!m_s.rings.Problem) {
        m_s.rings.Problem = [this](const std::string& text) { LogProgram(9030, text); };
    }
    m_s.rings.ReadabilityChanged = [this](int16_t key, const std::string& problem) {
        RingReadabilityChanged(key, problem);
    };
    m_s.server.OnRequestReceived(
        [this](int32_t& connection, const std::string&, std::vector<std::string>& lines) {
            RemoteRequest(connection, lines);
        });
    m_s.server.OnSettingsClosed([this] { m_s.view.SetEnabled(true); });
}

// The handlers taken out here captured this object; left in place, they would call into a
// destroyed manager if the rings or the server outlive it.
Manager::~Manager() {
    m_s.rings.DialogClosed = nullptr;
    m_s.rings.RingsChosen = nullptr;
    m_s.rings.ShutdownRequested = nullptr;
    m_s.rings.ReadabilityChanged = nullptr;
    m_s.server.OnRequestReceived({});
    m_s.server.OnSettingsClosed({});
}

void Manager::LogWindow(int32_t code, const std::string& text) {
    m_program.Logger.WriteLogMessage(5, kWindowSource, code, text);
}

void Manager::LogProgram(int32_t code, const std::string& text) {
    m_program.Logger.WriteLogMessage(5, m_program.ProgramName, code, text);
}

std::string Manager::NowText() const {
    return m_clock.Now().Text();
}

// LoadMainWindow works on the m_program that InitProgram was given first. When it returns false,
// because the program ended during the wait or the start-up program's input file is not found, the
// window gets no caption and is not shown.
bool Manager::StartProgram(std::string_view commandLine) {
    InitProgram(m_program, commandLine, m_s.environment);
    if (!LoadMainWindow()) {
        return false;
    }
    m_s.view.SetCaption("qzKorvane " + std::string(commandLine));
    m_s.view.Show();
    return true;
}

// The order of the steps matters. The environment is applied before the rings get the name files,
// the rings start before ids are looked up by name, and the settings are read before the module
// list, which needs the start-up file's name and the allowance floors from them. Supervision's
// clocks start last, so that the time spent loading is not held against a module.
bool Manager::LoadMainWindow() {
    m_s.view.RemoveCloseCommands();
    m_s.sleep(10000);
    if (m_ended) {
        return false;  // ended during the wait
    }

    // A default that a MyIdentity= line replaces, so it has to be set before ReadSettings runs.
    m_myIdentity = "Lumivex Manager";
    m_env = std::make_unique<qzEwNt>(m_s.environment);
    ListEnvironment(*m_env);

    RingControl& rings = m_s.rings;
    rings.SetNameFiles(m_program.EwDFile, m_program.EwGlobalDFile);
    rings.SettingsFileName(m_program.SettingsFile);
    rings.Start();

    m_s.server.StartServer(m_program.SettingsFile, "IpServer");

    m_program.Logger.LetFileName(m_program.ProgramName, rings.OwnModuleId());
    LogWindow(6000, "Form loading");

    rings.StartHeartbeat(static_cast<int32_t>(m_program.MyProcessId));
    m_program.MyInstId = rings.Info().InstIdOf(m_program.InstallationName);

    // m_tx keeps the manager's own installation and module id for every later message; those who
    // put one fill in the ring, type, text and length, and must set the type each time because the
    // message is shared.
    m_rx = TransportMessage{};
    m_tx = TransportMessage{};
    m_tx.MsgInstId = rings.OwnInstId();
    m_tx.MsgModId = rings.OwnModuleId();

    // Emptied before ReadSettings, which appends watched directories and sets the status ring only
    // when its line is there: what an earlier load left would otherwise stay or be doubled.
    m_statusRing.reset();
    m_inputRings.clear();
    m_watch->Dirs().Clear();
    ReadSettings();

    // No ring is known yet: the module list flushes the rings and says how many messages it
    // cleared.

    m_display = TextDisplay();
    std::string starting = "Starting " + NowText();
    m_display.Addline(starting);
    m_s.view.AddDisplayLine(starting);

    ListNameTables();
    // The module list, its lookup table and the supervision records are emptied together, as
    // positions in one are used in the others.
    m_modules.clear();
    m_byLogo.clear();
    m_supervision.clear();
    m_tallies.clear();
    if (!BuildModuleList()) {
        return false;
    }

    m_heartbeatType = rings.Info().TypeIdOf(HeartbeatMessage::TypeName);
    // The start-up program's table is asked for only where the name files name its messages.
    m_tableRequestType = rings.Info().TypeIdOf("TYPE_REQSTATUS");
    m_tableReplyType = rings.Info().TypeIdOf("TYPE_STATUS");
    if (m_tableRequestType == NameTables::kUnknownId ||
        m_tableReplyType == NameTables::kUnknownId) {
        // Both types or neither: a request type of 0 means that no table is ever asked for, and
        // SuperviseProcesses then relies on this host's process list alone.
        m_tableRequestType = m_tableReplyType = 0;
    }
    m_startupQueue.clear();
    // With no time of asking and the first-supervision mark set, the first tick asks about the
    // processes at once instead of waiting for a module to raise a doubt.
    m_tableAskedAt.reset();
    m_tableTaken = false;
    m_firstSupervision = true;
    // The watch begins: a module not heard from is allowed its allowance from now.
    const DateTime watchStart = m_clock.Now();
    const double watchStartMonotonic = m_clock.MonotonicSeconds();
    for (Supervision& supervision : m_supervision) {
        supervision.silentFrom = watchStartMonotonic;
        supervision.silentFromWall = watchStart;
    }
    m_loaded = true;

    m_s.view.ShowRestoreButton();

    m_statusType = rings.Info().TypeIdOf(StatusMessage::TypeName);
    m_restartType = rings.Info().TypeIdOf(RestartRequest::TypeName);

    std::string stationProblem;
    std::vector<std::string> stations =
        ReadScnFile(JoinPath(m_program.ParamsDir, "qzSeismicScns.d"), &stationProblem);
    if (!stationProblem.empty()) {
        LogProgram(-1, stationProblem);
    }
    // Stations count from 1; element 0 of the result is passed over.
    for (size_t i = 1; i < stations.size(); ++i) {
        m_s.view.AddListRow(ViewList::Stations, FormatScnForList(stations[i]));
    }
    BackupConfigFiles(m_program.ParamsDir, InputFiles(), m_clock.Now());  // quietly
    m_s.view.ShowPage(ViewPage::ActiveModules);
    return true;
}

std::vector<std::string> Manager::InputFiles() const {
    std::vector<std::string> inputFiles;
    for (const auto& module : m_modules) {
        inputFiles.push_back(module->GeneralProps.InputFile);
    }
    return inputFiles;
}

void Manager::BackupConfigFilesButton() {
    const std::string folder = BackupConfigFiles(m_program.ParamsDir, InputFiles(), m_clock.Now());
    Say(folder.empty() ? "No backup made: the backup folder could not be created"
                       : "Configuration files backed up to " + folder);
}

void Manager::ConvertNameFilesButton() {
    ConvertLfToCrLf(m_program.EwDFile);
    ConvertLfToCrLf(m_program.EwGlobalDFile);
    m_program.messageBox.Show("You should now restart Earthworm");
}

void Manager::ListEnvironment(const qzEwNt& env) {
    const std::pair<const char*, const std::string*> rows[] = {
        {"EW_HOME=", &env.EwHome()},       {"EW_INSTALLATION=", &env.EwInstallation()},
        {"EW_LOG=", &env.EwLog()},         {"EW_PARAMS=", &env.EwParams()},
        {"EW_VERSION=", &env.EwVersion()}, {"PATH=", &env.EwPath()},
        {"SYS_NAME=", &env.SysName()},     {"TZ=", &env.EwTz()},
    };
    for (const auto& [name, value] : rows) {
        m_s.view.AddListRow(ViewList::Environment, name + *value);
    }
    // Listing is only half of the work: this puts the environment into m_program, and
    // LoadMainWindow calls the function before it hands on the name files for that reason.
    ApplyEnvironment(m_program, env);
}

void Manager::ListNameTables() {
    const NameTables& names = m_program.Names;
    const std::tuple<ViewList, const NameTable*, size_t> tables[] = {
        {ViewList::RingIds, &names.RingNames, kRingIdWidth},
        {ViewList::InstallationIds, &names.InstallationNames, kInstIdWidth},
        {ViewList::ModuleIds, &names.ModuleNames, kModuleIdWidth},
        {ViewList::MessageIds, &names.MessageNames, kMessageIdWidth},
    };
    for (const auto& [list, table, width] : tables) {
        for (const NameEntry& entry : *table) {
            m_s.view.AddListRow(list, NameRow(entry.Name, width, entry.Id));
        }
    }
}

// Adds the list row, the module and its supervision record in one step, which keeps their indexes
// equal; SelectedModule turns a row straight into a module by that rule. The floors must have been
// read by now, since the module takes its own here.
void Manager::AddModule(std::unique_ptr<ModuleObject> module) {
    qzGeneralProps& g = module->GeneralProps;
    g.AllowanceFloor = m_allowanceFloors.For(g.ModuleName);
    m_s.view.AddListRow(ViewList::ActiveModules, Padded(g.Executable, kProgramWidth) + g.InputFile);
    m_modules.push_back(std::move(module));
    m_supervision.emplace_back();
}

// Adds the start-up program first, so that it becomes position 1, then the rings it enumerates,
// and the other modules after the rings are flushed. The list must hold at least one module, and
// its first must be a qzStartStop, as the cast is not checked. A missing input file is shown to
// the operator and ends in false.
bool Manager::BuildModuleList() {
    ModuleListResult built = korvane::BuildModuleList(m_program, m_startStopIniFile);
    if (!built.found) {
        m_program.messageBox.Show(
            "Startstop input " + JoinPath(m_program.ParamsDir, m_startStopIniFile) + " not found.");
        m_s.exit(1);
        return false;
    }
    std::vector<std::unique_ptr<ModuleObject>> list = std::move(built.List.Modules);
    // The reference stays good after the pointer is moved into m_modules below, because only the
    // pointer moves and not the object.
    auto& s = static_cast<qzStartStop&>(*list.front());
    s.GeneralProps.InstId = m_s.rings.Info().InstIdOf(s.GeneralProps.InstName);
    AddModule(std::move(list.front()));

    RingSet& set = m_s.rings.Rings();
    std::string name;
    int32_t size = 0;
    // Each turn takes one ring and enters it in the page, the ring set, the keys ReadRings polls
    // and the tallies. The page row and the tally must be added in the same order, since
    // RingReadabilityChanged uses a tally's index as the row to rewrite.
    while (s.EnumRings(name, size)) {
        int16_t key = m_s.rings.Info().RingKeyOf(name);
        m_s.view.AddListRow(ViewList::ActiveRings, RingRow(name, key, size));
        set.AddRing(key, name);
        m_inputRings.push_back(key);
        RingProps tally;
        tally.Id = key;
        tally.Name = name;
        tally.Size = size;
        m_tallies.push_back(std::move(tally));
    }
    const std::string wildcard =
        R"(0000,"INST_WILDCARD"::0000,"MOD_WILDCARD"::0000,"TYPE_WILDCARD")";
    // Done once the set is complete, so that every ring has the same pattern before the flush and
    // before the first read.
    for (RingSetMember& member : set.Members()) {
        member.SetWatchMsgLogosClone(wildcard, set.Tables());
    }
    LogWindow(-1, "Clearing " + SignedText(m_s.rings.FlushRings()) + " messages");

    for (size_t i = 1; i < list.size(); ++i) {
        qzGeneralProps& g = list[i]->GeneralProps;
        g.InstId = m_s.rings.Info().InstIdOf(g.InstName);
        AddModule(std::move(list[i]));
    }
    // Heartbeats find their module by (module id, installation id); the
    // first module with a pair wins.
    m_byLogo.assign(65536, 0);
    for (size_t i = 0; i < m_modules.size(); ++i) {
        const qzGeneralProps& g = m_modules[i]->GeneralProps;
        // The module id is the high byte and the installation id the low one: module 8 of
        // installation 141 has slot 8 * 256 + 141 = 2189. A slot holds the index plus 1, so that 0
        // can mean that no module has the pair.
        uint16_t& slot = m_byLogo[(g.ModuleId << 8) | g.InstId];
        if (slot == 0) {
            slot = static_cast<uint16_t>(i + 1);
        }
    }
    return true;
}

// Keeps the flag and its menu entry in step. It does not save, because ReadSettings calls it too,
// in the middle of reading; ToggleMonitorHeartbeats saves by itself.
void Manager::SetMonitorHeartbeats(bool checked) {
    m_monitorHeartbeats = checked;
    m_s.view.SetMenuItem(ViewMenu::MonitorHeartbeats,
                         checked ? "Monitor heartbeats" : "Do not monitor heartbeats", checked);
}

// Takes what the section has and leaves the other members at the values they had. The rings must
// be started, since the status ring's name is turned into a key here. Keys are compared without
// regard to case, and one that is not known is passed over.
void Manager::ReadSettings() {
    if (std::string why = m_program.Settings.ReadProblem(); !why.empty()) {
        LogProgram(-1, "Settings file " + m_program.SettingsFile + " cannot be read (" + why +
                           "); the defaults are used");
    }
    std::vector<std::string> lines;
    m_program.Settings.GetProfileSection(kSection, lines);
    // Element 0 is passed over, matching the empty element that SaveSettings puts first.
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) {
            continue;
        }
        // The equals sign stays part of the key, so that a key is matched whole:
        // "EmailRecipient=x" is compared as "EMAILRECIPIENT=".
        std::string key = ToUpperAscii(std::string_view(line).substr(0, eq + 1));
        if (key == "EMAILRECIPIENT=") {
            m_emailRecipient = IniFile::StringFromIniString(line);
            m_s.view.SetMenuItem(ViewMenu::EmailRecipient, line, false);
        } else if (key == "PRIORITYEMAILRECIPIENT=") {
            m_priorityEmailRecipient = IniFile::StringFromIniString(line);
            m_s.view.SetMenuItem(ViewMenu::PriorityEmailRecipient, line, false);
        } else if (key == "DAILYEMAILSTATUSHOUR=") {
            m_dailyEmailStatusHour = IniFile::IntegerFromIniString(line);
        } else if (key == "STARTSTOPINIFILE=") {
            m_startStopIniFile = IniFile::StringFromIniString(line);
        } else if (key == "MONITORHEARTBEATS=") {
            SetMonitorHeartbeats(IniFile::BooleanFromIniString(line));
        } else if (key == "NOTICEFAILEDRESTARTS=") {
            m_noticeFailedRestarts = IniFile::BooleanFromIniString(line);
        } else if (key == "MYIDENTITY=") {
            // Takes off the quotes that SaveSettings writes around the identity; without this,
            // each save would add another pair.
            m_myIdentity = Unquote(IniFile::StringFromIniString(line));
        } else if (key == "WATCHEDDIR=") {
            m_watch->Dirs().AppendSettingsLine(line);
        } else if (key == "STATUSRING=") {
            std::string name(TrimBlanks(IniFile::StringFromIniString(line)));
            m_statusRing = m_s.rings.Info().RingKeyOf(name);
        }
    }
    // A floor that cannot be read is left out; the configuration check at start says so.
    m_allowanceFloors = ReadAllowanceFloors(m_program.Settings);
    m_watch->RefreshWatchList();
}

// Builds the section anew from the members, so a setting that is read but has no line here is
// missing from what is handed over to be written.
void Manager::SaveSettings() {
    // Once modules are loaded, the name comes from the start-up program itself; before that, or
    // after unloading, the name read from the settings stands in.
    std::string startStopFile =
        m_modules.empty() ? m_startStopIniFile : m_modules.front()->GeneralProps.InputFile;
    std::vector<std::string> lines{
        "",
        "EmailRecipient=" + m_emailRecipient,
        "PriorityEmailRecipient=" + m_priorityEmailRecipient,
        "DailyEmailStatusHour=" + std::to_string(m_dailyEmailStatusHour),
        "StartStopIniFile=" + startStopFile,
        std::string("MonitorHeartbeats=") + (m_monitorHeartbeats ? "True" : "False"),
        "MyIdentity=\"" + m_myIdentity + "\"",
    };
    if (!m_noticeFailedRestarts) {  // written only when switched off
        lines.push_back("NoticeFailedRestarts=False");
    }
    // The floors and the watched directories go back with the rest, so that a save made for some
    // other setting keeps them.
    for (std::string& line : m_allowanceFloors.SettingsLines()) {
        lines.push_back(std::move(line));
    }
    for (std::string& line : m_watch->Dirs().SettingsLines()) {
        lines.push_back(std::move(line));
    }
    if (m_statusRing) {
        lines.push_back("StatusRing=" + m_s.rings.Info().RingNameOf(*m_statusRing));
    }
    if (m_program.Settings.WriteProfileSection(kSection, lines) == 0) {
        const std::string text = "Settings not saved to " + m_program.SettingsFile + ": " +
                                 m_program.Settings.LastWriteError();
        LogProgram(-1, text);
        Say(text);
        // The change holds until the program ends; the operator must know it
        // is lost then.
        m_program.messageBox.Show(text);
    }
}

// The rings are read first, so that heartbeats already waiting are not taken for silence.
// Comebacks come after the heartbeat check and see the beats just read, and SuperviseProcesses
// runs last because the two before it may have queued something to send.
bool Manager::MainTimerTick() {
    const DateTime start = m_clock.Now();
    const double startMonotonic = m_clock.MonotonicSeconds();
    ReadRings();
    // A pass of 14.9 seconds counts as 14 and is followed by the check. From 15 seconds on the
    // check is left to a later tick, as the stamps of modules may then be old through the
    // manager's own delay.
    if (WholeSeconds(m_clock.MonotonicSeconds(), startMonotonic) < 15) {
        CheckHeartbeats();
    } else {
        LogProgram(7002,
                   "Long time through check messages now=" + NowText() + "  start=" + start.Text());
    }
    CheckComebacks();
    SuperviseProcesses();
    const DateTime now = m_clock.Now();
    auto minute = static_cast<int16_t>(now.Parts().minute);
    // Runs on the first tick that sees another minute. The totals go back to zero for every ring,
    // logged or not, so that switching on a ring's logging does not bring up a sum of many
    // minutes.
    if (minute != m_lastMinute) {
        m_lastMinute = minute;
        for (RingProps& tally : m_tallies) {
            if (tally.LogByteTotal) {
                LogWindow(-1, "Transport ring " + tally.Name + " received " +
                                  GroupedCount(tally.RunningByteTotal) + " bytes, " +
                                  GroupedCount(tally.RunningMessageTotal) + " messages");
            }
            tally.RunningByteTotal = 0;
            tally.RunningMessageTotal = 0;
        }
    }
    m_s.view.SetMenuItem(ViewMenu::TimeDate, now.Text(), false);
    return true;
}

// Gives the tally's index plus 1, or 0 when the ring has none; callers subtract 1 before they
// index.
int Manager::FindRingTally(int16_t key) const {
    for (size_t i = 0; i < m_tallies.size(); ++i) {
        if (m_tallies[i].Id == key) {
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

int Manager::FindModule(uint8_t modId, uint8_t instId) const {
    // The table is empty before the module list is built and after unloading, when no message
    // belongs to a module. Otherwise two byte-sized ids cannot index past its 65536 slots.
    return m_byLogo.empty() ? 0 : m_byLogo[(modId << 8) | instId];
}

// Empties one ring after another into the shared m_rx, until GetMessage returns 0. Each message
// passes its reading status first, then its ring's tally, and then reaches its module, as a
// heartbeat or as other traffic. Messages of modules that are not in the list are still tallied.
void Manager::ReadRings() {
    DateTime now = m_clock.Now();
    double monotonic = m_clock.MonotonicSeconds();
    // The first pass has no earlier one to compare with and is logged as well; after that, a line
    // means that 6 seconds or more lay between the starts of two passes.
    if (!m_lastLoopMonotonic || WholeSeconds(monotonic, *m_lastLoopMonotonic) > 5) {
        LogProgram(9030, "last= " + m_lastLoopTime.Text() + " now= " + now.Text());
    }
    m_lastLoopTime = now;
    m_lastLoopMonotonic = monotonic;

    RingControl& rings = m_s.rings;
    int16_t cachedKey = 0;
    RingProps* tally = nullptr;
    unsigned sinceClock = 0;
    for (int16_t key : m_inputRings) {
        // Only a heartbeat's text is read here.
        // Only a heartbeat's text is read here, and the start-up program's table.
        while (rings.GetMessage(key, m_rx, m_heartbeatType, RingControl::TextOf::Heartbeats,
                                m_tableReplyType) != 0) {
            // Reading the clock for every message would cost more than the
            // message itself; a stamp is at most a few thousand messages old,
            // and the tally and the module record get the same one.
            if (++sinceClock == 4096) {
                sinceClock = 0;
                now = m_clock.Now();
                monotonic = m_clock.MonotonicSeconds();
            }
            const int16_t status = m_rx.GetStatus;
            if (status == TransportMessage::kMissed && m_rx.NumberingRestarted) {
                // Not a loss: a sender that starts again counts from 0 again (an operator's
                // command does at every run), said once an hour at most.
                const std::string logo =
                    "Ring " + SignedText(key) + ": the messages of i" + SignedText(m_rx.MsgInstId) +
                    ", m" + SignedText(m_rx.MsgModId) + ", t" + SignedText(m_rx.MsgType);
                if (std::optional<std::string> line = m_lasting.Seen(
                        logo, logo + " are numbered from 0 again: their sender started again",
                        monotonic, now)) {
                    LogProgram(9030, *line);
                }
            } else if (status != TransportMessage::kGood) {
                ReadingError(key,
                             "Ring " + SignedText(key) + " getmessage return error " +
                                 SignedText(status) + " from i" + SignedText(m_rx.MsgInstId) +
                                 ", m" + SignedText(m_rx.MsgModId) + ", t" +
                                 SignedText(m_rx.MsgType) + ", s" + SignedText(m_rx.MsgSequence),
                             monotonic);
                // Leaves this ring until the next pass, and the outer loop goes on with the next
                // one. After other errors the message at hand is still counted and handled.
                if (status == TransportMessage::kUnusable) {
                    break;
                }
            }
            const auto ringKey = static_cast<int16_t>(m_rx.RingKey);
            // The tally found last is kept while the ring stays the same, which spares a search
            // for every message. The pointer holds because nothing adds to or removes from
            // m_tallies during the pass.
            if (tally == nullptr || ringKey != cachedKey) {
                int position = FindRingTally(ringKey);
                tally = position == 0 ? nullptr : &m_tallies[position - 1];
                cachedKey = ringKey;
            }
            if (tally != nullptr) {
                tally->NewMessage(m_rx.MsgInstId, m_rx.MsgModId, m_rx.MsgType, now, m_rx.MsgLength);
            }
            const int position = FindModule(m_rx.MsgModId, m_rx.MsgInstId);
            if (m_rx.MsgType == m_heartbeatType) {
                // A beat that cannot be decoded, or that comes from a module not in the list,
                // changes no stamp, so it cannot keep a module from being found silent.
                if (m_hb.Decode(m_rx.MsgText) && position != 0) {
                    qzGeneralProps& g = Module(position);
                    // The start-up program's beat names no process that may be restarted.
                    if (position != 1) {
                        g.ProcessId(static_cast<uint32_t>(m_hb.HbProcessId));
                    }
                    // From here on CheckHeartbeats measures the module's silence from this stamp,
                    // because heard is set with it, and no longer from the start of the watch.
                    g.dtHeartbeatRcvd(now, monotonic);
                    Supervision& supervision = m_supervision[position - 1];
                    supervision.heard = true;
                    // A time of 0 or less is none: a sender without a clock.
                    supervision.clockOffset =
                        m_hb.HbTime > 0 ? std::optional<double>(static_cast<double>(m_hb.HbTime) -
                                                                m_clock.EpochSeconds())
                                        : std::nullopt;
                }
            } else if (position != 0) {
                Module(position).NewMessageRcvd(m_rx.MsgType, m_rx.MsgLength, ringKey, now,
                                                monotonic);
                // A table is taken from the start-up program alone; the same message type from
                // another module only counts as traffic.
                if (position == 1 && m_tableReplyType != 0 && m_rx.MsgType == m_tableReplyType &&
                    status != TransportMessage::kUnusable) {
                    TakeStartupTable(m_rx.MsgText);
                }
            }
        }
    }
    // Errors held back within their minute come out here once it is over, even if the ring has had
    // no further error to set off the line.
    FlushReadingErrors(m_clock.MonotonicSeconds());
    if (WholeSeconds(m_clock.MonotonicSeconds(), *m_lastLoopMonotonic) > 5) {
        LogProgram(9030, "In loop last= " + m_lastLoopTime.Text() + " now= " + NowText());
    }
}

// Logs a ring's first error at once, then only counts and keeps the latest text until a minute has
// passed. With errors at 0, 10 and 20 seconds, the first is logged at 0 and the line of the first
// pass after 60 seconds speaks of the last of 2.
void Manager::ReadingError(int16_t key, std::string line, double monotonic) {
    ReadErrors& errors = m_readErrors[key];
    ++errors.count;
    errors.last = std::move(line);
    if (!errors.loggedAt || monotonic - *errors.loggedAt >= 60) {
        FlushReadingErrors(monotonic);
    }
}

void Manager::FlushReadingErrors(double monotonic) {
    for (auto& [key, errors] : m_readErrors) {
        if (errors.count == 0 || (errors.loggedAt && monotonic - *errors.loggedAt < 60)) {
            continue;
        }
        std::string line = errors.last;
        // A ring's first error is flushed with a count of 1, so loggedWall has been set before a
        // larger count can get here.
        if (errors.count > 1) {
            line += " (the last of " + std::to_string(errors.count) +
                    " reading errors of this ring since " + errors.loggedWall.Text() + ")";
        }
        LogProgram(9030, line);
        errors.count = 0;
        errors.loggedAt = monotonic;
        errors.loggedWall = m_clock.Now();
    }
}

// Finds silent modules and hands them to RequestRestart; for the others it closes the lasting
// conditions that RequestRestart opened. It relies on ReadRings having just run.
void Manager::CheckHeartbeats() {
    if (!m_monitorHeartbeats) {
        return;
    }
    const double now = m_clock.MonotonicSeconds();
    for (size_t i = 0; i < m_modules.size(); ++i) {
        const qzGeneralProps& g = m_modules[i]->GeneralProps;
        const Supervision& supervision = m_supervision[i];
        // A module without a heartbeat interval is not supervised. One that is restarting, or
        // whose request still waits in the queue, belongs to CheckComebacks, and asking here too
        // would send a second request at every tick.
        if (g.HeartBeatInterval <= 0 || g.Restarting() || supervision.queued) {
            continue;
        }
        // A module not heard since the watch began is allowed its allowance from the watch's
        // start, or from its process's start when that came later.
        const double since =
            supervision.heard ? g.HeartbeatRcvdMonotonic() : supervision.silentFrom;
        // The allowance itself is still in time: last heard at 1000 with an allowance of 120, a
        // module passes at 1120 and is late after that.
        if (now > since + g.Allowance()) {
            RequestRestart(static_cast<int>(i) + 1);
        } else if (i == 0) {
            LogLasting(m_lasting.Ended("startup",
                                       "the start-up program " + g.Executable + " beats again"));
        } else if (g.ProcessId() != 0) {
            // The key must be built as in RequestRestart, from the position and not the index, or
            // the condition would never end. When it was not held, Ended gives nothing and no line
            // is logged.
            LogLasting(m_lasting.Ended("nopid" + std::to_string(i + 1),
                                       "the process id of " + g.Executable + " " + g.InputFile +
                                           " is known again: " + std::to_string(g.ProcessId())));
        }
    }
}

void Manager::LogLasting(const std::optional<std::string>& line) {
    if (line) {
        LogProgram(7002, *line);
    }
}

// Picks the process to name, logs the attempt, sends a notice if one is due, and then puts or
// queues the request. Without a process id it stops after the notice, and the module is found
// silent again at the next check. The position counts from 1 and must be that of a loaded module.
void Manager::RequestRestart(int position) {
    qzGeneralProps& g = Module(position);
    Supervision& supervision = m_supervision.at(position - 1);
    // Nobody on the rings can restart the start-up program, whatever its heartbeat carries.
    const bool startUpProgram = position == 1;
    // The id from the heartbeats goes before the one from the process list. With 0 from the
    // heartbeats and 4321 listed, 4321 is used; when both are 0, no request can be sent.
    const uint32_t pid =
        startUpProgram ? 0 : (g.ProcessId() != 0 ? g.ProcessId() : supervision.listedPid);
    const std::string t = startUpProgram
                              ? "the start-up program " + g.Executable +
                                    " stopped beating; Korvane cannot restart it: restart Earthworm"
                              : (pid != 0 ? "Sending restart command for "
                                          : "Heartbeat missed, no processid; cannot restart ") +
                                    g.Executable + " " + g.InputFile;
    const double monotonic = m_clock.MonotonicSeconds();
    if (pid != 0) {
        LogProgram(7002, t);
        LogLasting(m_lasting.Ended("nopid" + std::to_string(position),
                                   "the process id of " + g.Executable + " " + g.InputFile +
                                       " is known again: " + std::to_string(pid)));
    } else {
        // Missed again at every check while it lasts: logged when it begins and once an hour.
        LogLasting(m_lasting.Seen(startUpProgram ? "startup" : "nopid" + std::to_string(position),
                                  t, monotonic, m_clock.Now()));
    }

    // The text box has it with the request, or with the notice for a module
    // that cannot be restarted (missed again every second).
    const bool notice =
        !supervision.lastNotice || std::floor((monotonic - *supervision.lastNotice) / 60.0) >= 30;
    if (pid != 0 || notice) {
        Say(t);
    }
    // Notices about one module are at least 30 whole minutes apart: 1799 seconds after the last
    // make 29 and give none, 1800 make 30. The restart request itself does not depend on this.
    if (notice) {
        supervision.lastNotice = monotonic;
        const DateTime now = m_clock.Now();
        g.LastRestartEmailNotification = now;
        std::string subject = startUpProgram
                                  ? "The start-up program " + g.Executable + " stopped beating"
                                  : "Attempting restart of " + g.Executable + " " + g.InputFile;
        std::string fileLine;
        const std::string path = JoinPath(m_program.ParamsDir, g.InputFile);
        DateTime current;
        if (!ModificationTime(path, current)) {
            fileLine = "Input file " + path + " cannot be examined";
        } else if (current != g.InputfileCreationTime) {
            fileLine = "Input file date changed - " + g.InputfileCreationTime.Text() + " to " +
                       current.Text();
            // Remembered so that the next notice compares with this state and tells a change once.
            // What is stored here is the file's modification time, despite the member's name.
            g.InputfileCreationTime = current;
        } else {
            fileLine = "Input file unchanged - created " + current.Text();
        }
        // Which process hung, and since when supervision heard nothing of it.
        const std::string silence =
            supervision.heard ? "silent since " + g.dtHeartbeatRcvd().Text()
                              : (supervision.sinceStarted ? "never beat since it was started at "
                                                          : "silent since Korvane started at ") +
                                    supervision.silentFromWall.Text();
        const std::string silentLine = (pid != 0 ? "Hung process id " + std::to_string(pid)
                                                 : std::string("No process id known")) +
                                       ", " + silence;
        // A program with STARTSTOP in its name, in any case, is reported to the priority recipient
        // at whatever position it stands.
        const bool isStartStop = ToUpperAscii(g.Executable).find("STARTSTOP") != std::string::npos;
        SendStatusMessage(
            subject, {"qzKorvane reports at " + now.Text() + ":", t, fileLine, silentLine},
            isStartStop || startUpProgram ? m_priorityEmailRecipient : m_emailRecipient);
    }
    // Set even if nothing can be sent. AwaitComeback copies it as the time that later notices
    // quote, so it has to be set before the request is put.
    g.RestartTime = m_clock.Now();
    if (pid == 0) {
        return;
    }
    WindowHandle window = m_s.windows.FindWindowByProcess(pid, 0);
    if (window != 0 && m_s.windows.IsWindow(window)) {
        m_s.windows.CloseProcessWindow(window);
    }
    // The module's own id is cleared, while requestedPid keeps it: that is how TakeListedPid tells
    // the old process, still listed while it stops, from a new one.
    g.ProcessId(0);
    g.Restarting(true);
    supervision.requestedPid = pid;
    supervision.listedPid = 0;
    // Put at once unless another message for the start-up program went out a moment ago: it
    // reads one a second, and one it has not read yet may be lost as the ring moves on.
    if (m_startupQueue.empty() && m_clock.MonotonicSeconds() >= m_nextStartupPut) {
        PutRestartRequest(position, pid);
    } else {
        // Marks the request as waiting, which keeps CheckHeartbeats and CheckComebacks from
        // queueing the module a second time before SuperviseProcesses has sent it.
        supervision.queued = true;
        m_startupQueue.push_back(position);
    }
}

// Called directly by RequestRestart when nothing waits, and by SuperviseProcesses for a position
// taken from the queue. The module list must not be empty, since the ring comes from its first
// module.
void Manager::PutRestartRequest(int position, uint32_t pid) {
    const qzGeneralProps& g = Module(position);
    Supervision& supervision = m_supervision.at(position - 1);
    supervision.queued = false;
    m_tx.RingKey = static_cast<const qzStartStop&>(*m_modules.front()).iPrimaryRing;
    m_restartReq.ProcessId = static_cast<int32_t>(pid);
    m_tx.MsgType = m_restartType;
    m_tx.MsgText = m_restartReq.Encode();
    m_tx.MsgLength = static_cast<int32_t>(m_tx.MsgText.size());
    // Tried again until it is on the ring (a held semaphore, a ring created again).
    m_s.rings.Put(m_tx, "the restart request for " + g.Executable + " " + g.InputFile +
                            " (process " + std::to_string(pid) + ")");
    // Holds back whatever comes next for the start-up program, a table request included.
    m_nextStartupPut = m_clock.MonotonicSeconds() + kStartupSpacing;
    // Set again by every request that is sent, so the seconds logged when a module is back, and
    // the time it is given to stop, run from the latest one.
    supervision.restartRequested = m_clock.MonotonicSeconds();
    if (!supervision.comeback) {  // a request sent again keeps the pauses of the first
        AwaitComeback(position);
    }
}

double Manager::StopSeconds() const {
    // Its stop request, SIGTERM and SIGKILL, each waited out a second past its delay, and the
    // second it may take to read the request.
    const auto& startup = static_cast<const qzStartStop&>(*m_modules.front());
    // Negative delays count as 0. With a kill delay of 30 and a hard kill delay of 5 this gives 60
    // + 5 + 4 = 69 seconds.
    return 2.0 * std::max<int>(startup.iKillDelay, 0) + std::max<int>(startup.iHardKillDelay, 0) +
           4.0;
}

void Manager::AwaitComeback(int position) {
    // The first notice (and a second request) once the start-up program has had its time to
    // stop and start the module and the module its allowance to beat; the pause before the next
    // twice as long.
    const double allowance = Module(position).Allowance();
    // With 69 seconds to stop and an allowance of 120, the first check falls due after 189 seconds
    // and the pause after it is 240. The last value says that no failure has been reported yet.
    m_supervision.at(position - 1).comeback = Supervision::Comeback{
        Module(position).RestartTime, m_clock.MonotonicSeconds() + StopSeconds() + allowance,
        std::min(2 * allowance, 3600.0), false};
}

// Looks at two records of each module: the time of the latest request, which is logged and dropped
// when the module is back, and the comeback, which spans repeated requests and decides on notices.
// Either may be there without the other.
void Manager::CheckComebacks() {
    const double now = m_clock.MonotonicSeconds();
    for (size_t i = 0; i < m_modules.size(); ++i) {
        const qzGeneralProps& beaten = m_modules[i]->GeneralProps;
        Supervision& supervision = m_supervision[i];
        std::optional<double>& requestedAt = supervision.restartRequested;
        if (requestedAt && !beaten.Restarting()) {  // a restart that worked
            LogProgram(7002,
                       beaten.Executable + " " + beaten.InputFile + " is back with pid " +
                           std::to_string(beaten.ProcessId()) + ", " +
                           std::to_string(static_cast<int64_t>(WholeSeconds(now, *requestedAt))) +
                           " s after the restart request");
            requestedAt.reset();
        }
        std::optional<Supervision::Comeback>& comeback = supervision.comeback;
        if (!comeback) {
            continue;
        }
        qzGeneralProps& g = m_modules[i]->GeneralProps;
        const std::string name = g.Executable + " " + g.InputFile;
        const std::string requested = comeback->requested.Text();
        if (!g.Restarting()) {  // it beat again
            const std::string back = name + " is back after the restart requested at " + requested;
            if (comeback->reported || m_noticeFailedRestarts) {
                Say(back);
            }
            // The return is mailed only if the failure was; a module that came back in time gets
            // at most a line in the text box.
            if (comeback->reported) {
                LogProgram(7002, back);
                SendStatusMessage(
                    name + " is back",
                    {"qzKorvane reports at " + NowText() + ":",
                     name + " beats again after the restart requested at " + requested},
                    m_priorityEmailRecipient);
            }
            comeback.reset();
        } else if (now >= comeback->due && !supervision.queued) {
            // Not back: asked again, for the process the start-up program lists now when it
            // started another, and said, after a pause that doubles, up to an hour.
            comeback->due = now + comeback->pause;
            // Starting from a pause of 240 seconds, the repeats follow after 240, 480, 960, 1920
            // and then every 3600 seconds.
            comeback->pause = std::min(comeback->pause * 2, 3600.0);
            const uint32_t pid =
                supervision.listedPid != 0 ? supervision.listedPid : supervision.requestedPid;
            const std::string line =
                name + " did not come back after the restart requested at " + requested;
            LogProgram(7002, line + "; sending the restart command again for process " +
                                 std::to_string(pid));
            Say(line);
            if (m_noticeFailedRestarts) {
                comeback->reported = true;
                SendStatusMessage(
                    name + " did not come back after a restart",
                    {"qzKorvane reports at " + NowText() + ":", line,
                     "The restart command is sent again for process " + std::to_string(pid)},
                    m_priorityEmailRecipient);
            }
            // The process now asked for becomes the one to compare with, and the listed id is
            // cleared so that a later table can name a newer process. The request goes through the
            // queue, which SuperviseProcesses empties one entry at a time.
            supervision.requestedPid = pid;
            supervision.listedPid = 0;
            supervision.queued = true;
            m_startupQueue.push_back(static_cast<int>(i) + 1);
        }
    }
}

// Leaves out the start-up program, so element 0 belongs to position 2; those who match against
// this list have to add the difference back.
std::vector<ModuleCommand> Manager::ModuleCommands() const {
    std::vector<ModuleCommand> commands;
    for (size_t i = 1; i < m_modules.size(); ++i) {
        commands.push_back(
            {m_modules[i]->GeneralProps.Executable, m_modules[i]->GeneralProps.InputFile});
    }
    return commands;
}

// Takes a process id from the start-up program's table or from this host's process list. It fills
// in for heartbeats and does not override them: once a module has been heard and is not
// restarting, the id is only noted as listed.
void Manager::TakeListedPid(int position, uint32_t pid, std::optional<double> age) {
    qzGeneralProps& g = Module(position);
    Supervision& supervision = m_supervision.at(position - 1);
    if (pid == 0 || pid == supervision.listedPid || pid == g.ProcessId()) {
        return;
    }
    const bool restarting = g.Restarting() || supervision.queued;
    if (restarting && pid == supervision.requestedPid) {
        return;  // not stopped yet, or the request went astray: the comeback check sees to it
    }
    // Has to be worked out before the next line overwrites listedPid; otherwise every process
    // would look like a replacement for one already known.
    const bool known = g.ProcessId() != 0 || supervision.listedPid != 0 || restarting;
    supervision.listedPid = pid;
    if (supervision.heard && !restarting) {
        return;  // its heartbeats name its process
    }
    // While a restart is under way the new id stays in listedPid alone, where CheckComebacks picks
    // it up if the request has to be repeated.
    if (!restarting) {
        g.ProcessId(pid);
    }
    if (known || (age && *age < m_clock.MonotonicSeconds() - supervision.silentFrom)) {
        // Another process than before, or one started after the watch began: its allowance
        // runs from its start.
        const double started = m_clock.MonotonicSeconds() - (age ? *age : 0.0);
        if (!restarting && started > supervision.silentFrom) {
            // Only moved forward. With the clock at 500 and a process 20 seconds old, silence
            // counts from 480 if it counted from 300 before. With no age known, the process is
            // taken to have started just now.
            supervision.silentFrom = started;
            supervision.silentFromWall = m_clock.Now().AddSeconds(-(age ? *age : 0.0));
            supervision.sinceStarted = true;
        }
    }
}

void Manager::TakeStartupTable(std::string_view text) {
    const std::vector<StartupRow> rows = ParseStartupTable(text);
    if (rows.empty()) {
        return;
    }
    // Set only for a table that had rows, so that an unreadable or empty reply still lets
    // SuperviseProcesses turn to this host's processes.
    m_tableTaken = true;
    const std::vector<int> matched = MatchStartupRows(rows, ModuleCommands());
    // Where the processes are this host's, their start times come from it.
    std::map<pid_t, double> ages;
    // The process list is read at most once for a table, and only when a matched module has not
    // been heard, because ages matter just for those. The supervision index is one higher since
    // the commands leave out the start-up program.
    for (size_t m = 0; m < matched.size(); ++m) {
        if (matched[m] >= 0 && !m_supervision[m + 1].heard) {
            for (const LocalProcess& p : m_processes()) {
                ages[p.pid] = p.ageSeconds;
            }
            break;
        }
    }
    for (size_t m = 0; m < matched.size(); ++m) {
        if (matched[m] < 0) {
            continue;
        }
        const uint32_t pid = rows[static_cast<size_t>(matched[m])].pid;
        auto age = ages.find(static_cast<pid_t>(pid));
        // One is added for counting from 1 and one for the start-up program: the first command is
        // position 2.
        TakeListedPid(static_cast<int>(m) + 2, pid,
                      age == ages.end() ? std::nullopt : std::optional<double>(age->second));
    }
}

// First decides whether the processes have to be looked up, then sends at most one waiting
// message. The spacing between messages holds only because requests that cannot go out at once are
// sent from here.
void Manager::SuperviseProcesses() {
    if (m_modules.empty()) {
        return;
    }
    const double now = m_clock.MonotonicSeconds();
    // In doubt, and not asked within the interval: a supervised module whose process id is not
    // known, or one asked to restart that has had its time to stop.
    const bool mayAsk = !m_tableAskedAt || now - *m_tableAskedAt >= kTableInterval;
    bool doubt = mayAsk && m_firstSupervision;
    // Starts after the start-up program, which cannot be restarted, and stops at the first module
    // in doubt, since one table answers for all.
    for (size_t i = 1; mayAsk && i < m_modules.size() && !doubt; ++i) {
        const qzGeneralProps& g = m_modules[i]->GeneralProps;
        const Supervision& supervision = m_supervision[i];
        if (g.HeartBeatInterval <= 0) {
            continue;
        }
        doubt = (!g.Restarting() && g.ProcessId() == 0 && supervision.listedPid == 0) ||
                (g.Restarting() && supervision.restartRequested &&
                 now - *supervision.restartRequested > StopSeconds());
    }
    if (doubt) {
        m_firstSupervision = false;
        // Set even when no table can be asked for, so that reading this host's processes is held
        // to the same interval.
        m_tableAskedAt = now;
        // A 0 in the queue stands for the table request, as module positions begin at 1. One
        // waiting request is enough.
        if (m_tableRequestType != 0 &&
            std::find(m_startupQueue.begin(), m_startupQueue.end(), 0) == m_startupQueue.end()) {
            m_startupQueue.push_back(0);
        }
        // This host's processes serve where no table comes (a start-up program that does not
        // answer, or name files without its messages).
        if (m_tableRequestType == 0 || !m_tableTaken) {
            const std::vector<LocalProcess> processes = m_processes();
            const std::vector<const LocalProcess*> found = FindInstallationProcesses(
                processes, m_modules.front()->GeneralProps.Executable,
                m_modules.front()->GeneralProps.InputFile, m_program.ParamsDir, ModuleCommands());
            // Element 0 is passed over and element m is position m + 1, unlike in
            // TakeStartupTable, where the matches begin with the second module.
            for (size_t m = 1; m < found.size(); ++m) {
                if (found[m] != nullptr) {
                    TakeListedPid(static_cast<int>(m) + 1, static_cast<uint32_t>(found[m]->pid),
                                  found[m]->ageSeconds);
                }
            }
        }
        // Cleared after the test above, so that at the next asking it tells whether a table came
        // in between.
        m_tableTaken = false;
    }
    if (m_startupQueue.empty() || now < m_nextStartupPut) {
        return;
    }
    const int next = m_startupQueue.front();
    m_startupQueue.pop_front();
    if (next > 0) {
        // The process id is read from the supervision record at the time of sending, which is why
        // the queue needs to hold only positions.
        PutRestartRequest(next, m_supervision[next - 1].requestedPid);
        return;
    }
    m_tx.RingKey = static_cast<const qzStartStop&>(*m_modules.front()).iPrimaryRing;
    m_tx.MsgType = m_tableRequestType;
    m_tx.MsgText = StartupTableRequest(m_s.rings.OwnModuleId());
    m_tx.MsgLength = static_cast<int32_t>(m_tx.MsgText.size());
    // Not handed to Put as restart requests are: while the doubt lasts, another table request
    // follows after kTableInterval anyway.
    m_s.rings.PutMessage(m_tx);
    m_nextStartupPut = now + kStartupSpacing;
}

// Builds the message in the shared m_statusMsg and m_tx and puts it on the status ring. With no
// status ring set, the message goes nowhere and the caller is not told.
void Manager::SendStatusMessage(const std::string& subject, const std::vector<std::string>& body,
                                const std::string& recipient) {
    m_statusMsg.Clear();
    m_statusMsg.Recipient = recipient;
    m_statusMsg.Subject = subject;
    m_statusMsg.Time = m_clock.Now().Days();
    m_statusMsg.Kind = "E";
    m_statusMsg.Body = body;
    m_tx.MsgText = m_statusMsg.Encode();
    m_tx.MsgLength = static_cast<int32_t>(m_tx.MsgText.size());
    m_tx.MsgType = m_statusType;
    if (m_statusRing) {
        m_tx.RingKey = *m_statusRing;
        m_s.rings.Put(m_tx, "the status message \"" + subject + "\"");
    }
}

// The first call sends the starting message, the next three only count, and the fifth sends the
// full report and returns false to say that it is done. The report thus comes after the modules
// have had some ticks to be heard.
bool Manager::DelayedStartTick() {
    if (m_delayTicks == 0) {
        SendStatusMessage("Lumivex starting", {"Lumivex manager starting at " + NowText()},
                          m_emailRecipient);
    }
    if (m_delayTicks == 4) {
        SendStatusReport();
        return false;
    }
    ++m_delayTicks;
    return true;
}

std::string Manager::StatusText() const {
    // Each entry ends with a carriage return alone. This is the whole text that a remote client
    // gets for SENDLATEST.
    std::string text = "Time=" + NowText() + "\r";
    text += "MyIdentity=\"" + m_myIdentity + "\"\r";
    for (const auto& module : m_modules) {
        const qzGeneralProps& g = module->GeneralProps;
        text +=
            (g.IsRunning() ? "Executing=" : "Stopped=") + g.Executable + " " + g.InputFile + "\r";
    }
    return text;
}

std::vector<std::string> Manager::StatusReportLines() {
    std::vector<std::string> lines;
    lines.push_back("Lumivex status as of " + NowText() + ":");
    lines.push_back("Modules Status:");
    std::string header = "   ";
    AppendPadded(header, "Executable", 20, true);
    AppendPadded(header, "Input file", 25, true);
    AppendPadded(header, "IniFile date", 22, false);
    AppendPadded(header, "Last heartbeat", 22, false);
    AppendPadded(header, "Last non-heartbeat", 22, false);
    lines.push_back(header);
    for (size_t i = 0; i < m_modules.size(); ++i) {
        const qzGeneralProps& g = m_modules[i]->GeneralProps;
        uint8_t type = 0;
        int32_t length = 0;
        int16_t ring = 0;
        DateTime last;
        g.GetLastMessage(type, length, ring, last);
        std::string row = "   ";
        AppendPadded(row, g.Executable, 20, true);
        AppendPadded(row, g.InputFile, 25, true);
        AppendPadded(row, g.InputfileCreationTime.Text(), 22, false);
        // Before the first heartbeat the record holds the grace minute, no time of a beat.
        AppendPadded(row, Heard(static_cast<int>(i) + 1) ? g.dtHeartbeatRcvd().Text() : "never", 22,
                     false);
        // A negative stamp means that no message other than a heartbeat has come yet, and the date
        // in last would then mean nothing.
        AppendPadded(row, g.MessageRcvdMonotonic() >= 0 ? last.Text() : "never", 22, false);
        lines.push_back(row);
    }
    lines.push_back("Drive Space Status:");
    header = "   ";
    AppendPadded(header, "Directory", 30, true);
    AppendPadded(header, "Files", 10, false);
    AppendPadded(header, "MBytes used", 15, false);
    AppendPadded(header, "Mbytes Free", 15, false);
    lines.push_back(header);
    for (const WatchedDirectories::Record& record : m_watch->Dirs().Records()) {
        const DirProperties& dir = *record;
        Usage usage = DirectoryUsage(dir.sPath, dir.FileMask);
        std::string row = "   ";
        // Shortened to the width of the column, so that a long path does not push the figures
        // after it out of line.
        AppendPadded(row, MiddleShortened(dir.sPath, 30), 30, true);
        AppendPadded(row, std::to_string(usage.fileCount), 10, false);
        AppendPadded(row, Megabytes(usage.bytesUsed), 10, false);
        AppendPadded(row, Megabytes(m_s.watch.drives->DriveFreeBytes(usage.driveRoot)), 20, false);
        lines.push_back(row);
    }
    return lines;
}

void Manager::SendStatusReport() {
    SendStatusMessage("Current Lumivex status", StatusReportLines(), m_emailRecipient);
}

Manager::Usage Manager::DirectoryUsage(const std::string& path, const std::string& mask) {
    Usage usage;
    // Found before the files are listed, so that the free space can be reported even if the
    // listing fails.
    usage.driveRoot = m_s.watch.drives->DriveRoot(path);
    // Any failure, a file that could not be examined included, gives the
    // count 0 and 9999 bytes.
    FileListing listing;
    if (!listing.List(path, mask, false, {}, FileListing::Depth::TopFolder) ||
        listing.Vanished() != 0) {
        usage.bytesUsed = 9999;
        return usage;
    }
    for (std::size_t i = 0; i < listing.EntryCount(); ++i) {
        usage.bytesUsed += listing.Entry(i).Length;
    }
    usage.fileCount = static_cast<int32_t>(listing.EntryCount());
    return usage;
}

// Lists the modules that do not run, for the operator's warning. StatusText does not use it and
// reports every stopped module.
std::vector<std::string> Manager::ModulesDown() const {
    std::vector<std::string> down;
    for (const auto& module : m_modules) {
        const qzGeneralProps& g = module->GeneralProps;
        if (g.IsRunning()) {
            continue;
        }
        const std::string name = ToUpperAscii(g.Executable);
        // These programs are left out wherever their name occurs in the executable, in any case,
        // so they never turn the button red.
        if (name.find("QZKORVANE") == std::string::npos &&
            name.find("DISKMGR") == std::string::npos && name.find("EQPROC") == std::string::npos) {
            down.push_back(g.Executable + " " + g.InputFile);
        }
    }
    return down;
}

bool Manager::AnyModuleDown() const {
    return !ModulesDown().empty();
}

bool Manager::ModuleDownTick() {
    const std::vector<std::string> down = ModulesDown();
    // The page and the button's colour come from the same list, so the two cannot disagree within
    // a tick.
    m_s.view.SetModulesDown(down);
    m_s.view.SetRestoreButton(!down.empty(), down.empty() ? kLightGreen : kLightRed);
    return true;
}

bool Manager::WatchTimerTick() {
    m_watch->TimerTick();
    return true;
}

// Sends the report at the first tick within the chosen hour and remembers the day of the month, so
// that the hour's later ticks send nothing. An hour outside 0 to 23 never matches, which leaves
// the daily report off.
bool Manager::DailyReportTick() {
    const DateTimeParts now = m_clock.Now().Parts();
    if (now.hour == m_dailyEmailStatusHour && now.day != m_lastReportDay) {
        m_lastReportDay = static_cast<int16_t>(now.day);
        SendStatusReport();
    }
    return true;
}

// Answers the first SENDLATEST line, in any case, with one reply and ignores the rest. Element 0
// is not looked at, and a request without that line gets no reply from here.
void Manager::RemoteRequest(int32_t connection, const std::vector<std::string>& lines) {
    for (size_t i = 1; i < lines.size(); ++i) {
        if (ToUpperAscii(lines[i]) == "SENDLATEST") {
            m_s.server.SendReply(connection, StatusText());
            return;
        }
    }
}

// Disables the main window before the dialog opens, as the other dialog commands do. It is enabled
// again by OnDialogClosed, OnRingsChosen or the server's closing handler, so a dialog that calls
// none of them would leave the window locked.
void Manager::EditActiveRings() {
    m_s.view.SetEnabled(false);
    m_s.rings.ShowActiveRingsDialog();
}

void Manager::MyIdentityMenu() {
    m_s.view.SetEnabled(false);
    m_s.rings.ShowIdentityDialog();
}

void Manager::RingHeartbeatMenu() {
    m_s.view.SetEnabled(false);
    m_s.rings.ShowHeartbeatDialog(static_cast<int32_t>(m_program.MyProcessId));
}

void Manager::StatusRingMenu() {
    std::vector<std::string> names;
    if (m_statusRing) {
        names.push_back(m_s.rings.Info().RingNameOf(*m_statusRing));
    }
    m_s.view.SetEnabled(false);
    // Tells OnRingsChosen that the answer is for the status ring. It is set before the chooser
    // opens, in case the answer comes within that call.
    m_ringChooserMode = 2;
    m_s.rings.ChooseRings(names, "Output Rings");
}

void Manager::RemoteServerMenu() {
    m_s.view.SetEnabled(false);
    m_s.server.ShowSettings();
}

void Manager::OnDialogClosed() {
    m_s.view.SetEnabled(true);
    m_s.view.Show();
}

void Manager::OnRingsChosen(const std::vector<std::string>& names) {
    // A choice that was not asked for by StatusRingMenu changes no setting, but the window is
    // still given back to the operator.
    if (m_ringChooserMode == 2) {
        m_ringChooserMode = 0;
        // Names count from element 1, and only the first is used. An empty choice clears the
        // status ring, after which status messages are no longer put on a ring.
        if (names.size() > 1) {
            m_statusRing = m_s.rings.Info().RingKeyOf(names[1]);
        } else {
            m_statusRing.reset();
        }
        SaveSettings();
    }
    m_s.view.SetEnabled(true);
    m_s.view.Show();
}

void Manager::ToggleMonitorHeartbeats() {
    if (m_monitorHeartbeats) {
        SetMonitorHeartbeats(false);
    } else {
        SetMonitorHeartbeats(true);
        // One more minute for every supervised module, as if each had beaten a
        // minute from now; its next real heartbeat replaces the stamp.
        const DateTime later = m_clock.Now().AddSeconds(60);
        const double laterMonotonic = m_clock.MonotonicSeconds() + 60;
        for (size_t i = 0; i < m_modules.size(); ++i) {
            qzGeneralProps& g = m_modules[i]->GeneralProps;
            if (g.HeartBeatInterval > 0 && !g.Restarting()) {
                g.dtHeartbeatRcvd(later, laterMonotonic);
                Supervision& supervision = m_supervision[i];
                // A module not heard yet is judged by silentFrom and not by its heartbeat stamp,
                // so this has to move as well. The larger value is kept so that a later start is
                // not pulled back.
                supervision.silentFrom = std::max(supervision.silentFrom, laterMonotonic);
            }
        }
    }
    SaveSettings();
}

// A row of the Active Modules page is an index into m_modules, in the order AddModule filled both.
// Gives null when nothing is selected or the row is past the list; the pointer is good until the
// modules are unloaded.
qzGeneralProps* Manager::SelectedModule() {
    int row = m_s.view.SelectedModuleRow();
    if (row < 0 || static_cast<size_t>(row) >= m_modules.size()) {
        return nullptr;
    }
    return &m_modules[row]->GeneralProps;
}

void Manager::RestartModuleButton() {
    qzGeneralProps* g = SelectedModule();
    if (g == nullptr) {
        return;
    }
    if (g->ProcessId() != 0) {
        if (m_program.messageBox.Show("Restart " + g->ModuleName + "?", {},
                                      MessageBoxButtons::OkCancel) == MessageBoxAnswer::Ok) {
            RequestRestart(m_s.view.SelectedModuleRow() + 1);
        }
    } else {
        m_program.messageBox.Show("No ProcessId for " + g->ModuleName + ". Cannot restart.");
    }
}

void Manager::ShowWindowButton() {
    if (qzGeneralProps* g = SelectedModule()) {
        ShowModuleWindow(m_s.windows, g->Executable, g->InputFile);
    }
}

void Manager::MinimizeWindowButton() {
    if (qzGeneralProps* g = SelectedModule()) {
        MinimizeModuleWindow(m_s.windows, g->Executable, g->InputFile);
    }
}

void Manager::MinimizeAllWindows() {
    std::vector<ModuleWindowName> names;
    for (const auto& module : m_modules) {
        names.emplace_back(module->GeneralProps.Executable, module->GeneralProps.InputFile);
    }
    MinimizeAllModuleWindows(m_s.windows, names);
}

// An empty problem means that the ring can be read again. The event goes to the text box, and the
// ring's row is rewritten with or without the remark.
void Manager::RingReadabilityChanged(int16_t key, const std::string& problem) {
    const std::string ring =
        "Ring " + m_s.rings.Info().RingNameOf(key) + " (key " + std::to_string(key) + ")";
    Say(problem.empty() ? ring + " can be read again" : ring + " cannot be read: " + problem);
    for (size_t i = 0; i < m_tallies.size(); ++i) {
        const RingProps& tally = m_tallies[i];
        if (tally.Id == key) {
            // The tally's index serves as the row number, which holds because BuildModuleList adds
            // both in the same turn of its loop.
            m_s.view.SetListRow(ViewList::ActiveRings, i,
                                RingRow(tally.Name, tally.Id, tally.Size) +
                                    (problem.empty() ? "" : "  (cannot be read: " + problem + ")"));
        }
    }
}

// Writes to the window's event lines only. A caller that also wants the line in the log has to log
// it separately.
void Manager::Say(const std::string& text) {
    m_s.view.AddEventLine(NowText() + "  " + text);
}

void Manager::UnloadMainWindow() {
    LogWindow(6001, "Form unloading");
    m_s.view.ReleaseViews();
    m_env.reset();
    // Removed from the back, so that the start-up program at the front goes last.
    while (!m_modules.empty()) {
        m_modules.pop_back();
    }
    m_supervision.clear();
    m_startupQueue.clear();
    m_byLogo.clear();
    while (!m_tallies.empty()) {
        m_tallies.pop_back();
    }
    m_watch->Dirs().Clear();
    m_loaded = false;
}

// May be called more than once, by the operator's side and by the rings' terminate flag; only the
// first call does anything. An empty reason skips the ending lines but not the unloading.
void Manager::EndProgram(const std::string& reason) {
    if (m_ended) {
        return;
    }
    // Set before the unloading, so that a further request arriving meanwhile returns at once.
    // LoadMainWindow tests it too, to give up a load when the program was ended during its wait.
    m_ended = true;
    if (!reason.empty()) {
        LogProgram(7000, "Program ending: " + reason);
        std::fprintf(stderr, "korvane: ending: %s\n", reason.c_str());
    }
    UnloadMainWindow();
    LogProgram(7001, "Program terminating");
    m_s.exit(0);
}

}  // namespace korvane
