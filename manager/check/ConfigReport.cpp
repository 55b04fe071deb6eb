/*
 * Takes stock of a configuration and prints it as text or JSON. BuildConfigReport fills a
 * ProgramValues from the settings and the environment, builds the module list, runs the checks,
 * looks at each ring, and copies what it finds into a ConfigReport. It has no early return: a
 * problem becomes a line in the report and the later sections are still filled in. The program's
 * problem sink and the function itself append to the same list, so its order is the order of the
 * steps. ConfigReportText and ConfigReportJson only read the finished report, and
 * PrintConfigReport picks one of them and derives its result from the problem list.
 */
#include "check/ConfigReport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "check/ConfigChecks.h"
#include "foundations/Utf8Text.h"
#include "foundations/dtkBasicUtilities.h"
#include "installation/ModuleList.h"
#include "installation/RingPermission.h"
#include "installation/StartStop.h"
#include "installation/WormUtils.h"
#include "transport.h"

namespace korvane {

namespace {

// Message boxes of a check go nowhere: every one of them is also reported as a problem.
class SilentMessageBox : public MessageBox {
  public:
    // Answers at once with the default for the given buttons, so code that asks a question carries
    // on without an operator and the check cannot hang on a box.
    MessageBoxAnswer Show(std::string_view, std::string_view, MessageBoxButtons buttons) override {
        return DefaultAnswer(buttons);
    }
};

constexpr const char* kSettingsSection = "Korvane";
// The equals sign is part of the key, so a longer key that merely begins with the same letters
// does not match.
constexpr std::string_view kStartStopKey = "StartStopIniFile=";

// The StartStopIniFile value of the settings section; the default when there is none.
std::string StartStopFileSetting(const IniFile& settings) {
    std::vector<std::string> lines;
    settings.GetProfileSection(kSettingsSection, lines);
    std::string file = kDefaultStartStopFile;
    for (const std::string& line : lines) {
        // A line shorter than the key is safe here: substr from 0 gives what there is, and the
        // comparison then fails. The loop does not stop at a match, so of several such lines the
        // last one wins.
        if (EqualsNoCase(std::string_view(line).substr(0, kStartStopKey.size()), kStartStopKey)) {
            file = IniFile::StringFromIniString(line);
        }
    }
    return file;
}

// Follows symbolic links and accepts a directory as well as a file. Any failure of stat counts as
// not there, including a parent folder this process may not search.
bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Gives the sign a column of its own so that numbers line up: 5 becomes " 5" and -5 becomes "-5".
// The value is negated before conversion because the sign is already written.
std::string SignedText(long value) {
    return (value < 0 ? "-" : " ") + std::to_string(value < 0 ? -value : value);
}

// A name padded to width (a longer one left as it is), then the number in signed text.
std::string PaddedRow(const std::string& name, int width, long number) {
    std::string row = "  ";
    // The width grows to the name's length, so a 40-character name in a 32-wide table gets 40 and
    // pushes its number to the right instead of being cut.
    AppendPadded(row, name, static_cast<std::int16_t>(std::max<int>(width, name.size())), true);
    return row + SignedText(number) + "\n";
}

void ListTable(std::string& out, const char* title, const NameTable& table, int width) {
    out += std::string(title) + " (" + std::to_string(table.size()) + ")\n";
    for (const NameEntry& e : table) {
        out += PaddedRow(e.Name, width, e.Id);
    }
}

nlohmann::json TableJson(const NameTable& table) {
    // Created as an array up front so that an empty table comes out as [] and not as null.
    nlohmann::json rows = nlohmann::json::array();
    for (const NameEntry& e : table) {
        rows.push_back({{"name", Utf8(e.Name)}, {"id", e.Id}});
    }
    return rows;
}

}  // namespace

// Each byte is read as a Latin-1 character, so 0xE9 becomes the two bytes 0xC3 0xA9. Text that is
// already UTF-8 must not be passed in, or its non-ASCII characters are encoded twice. The JSON
// side needs this conversion because nlohmann's dump throws on bytes that are not valid UTF-8.
std::string Utf8(const std::string& text) {
    return Utf8FromLatin1(text);
}

ConfigReport BuildConfigReport(std::string_view commandLine, const EnvironmentLookup& env,
                               const Clock& clock) {
    ConfigReport report;
    SilentMessageBox box;
    ProgramValues program(clock, box);
    // Set before InitProgram and BuildModuleList run, so that what they report through program
    // lands in the report. The lambda holds a reference to the local report, which outlives every
    // use in this function.
    program.problems = [&report](const std::string& text) { report.problems.push_back(text); };
    // A check leaves the operator's log alone.
    program.Logger.SetLevelToLog(INT16_MAX);

    // An empty value and an unset variable are treated alike. The lookup is asked directly, as
    // ewEnv does not exist yet.
    if (env("EW_PARAMS").empty()) {
        report.problems.push_back("EW_PARAMS is not set; the current directory is used");
    }
    InitProgram(program, commandLine, env);
    qzEwNt ewEnv(env);
    ApplyEnvironment(program, ewEnv);
    report.environment = {
        {"SYS_NAME", ewEnv.SysName()},
        {"EW_PARAMS", ewEnv.EwParams()},
        {"EW_HOME", ewEnv.EwHome()},
        {"EW_LOG", ewEnv.EwLog()},
        {"EW_VERSION", ewEnv.EwVersion()},
        {"EW_INSTALLATION", ewEnv.EwInstallation()},
        {"TZ", ewEnv.EwTz()},
        {"PATH", ewEnv.EwPath()},
    };
    // Needs both earlier steps: ApplyEnvironment for the values taken from the environment, and
    // the loaded name files for the lookup. An empty name is reported once, as not set, and is not
    // looked up.
    if (program.InstallationName.empty()) {
        report.problems.push_back("EW_INSTALLATION is not set");
    } else if (!program.Names.Contains(NameKind::Installation, program.InstallationName)) {
        report.problems.push_back("EW_INSTALLATION " + program.InstallationName +
                                  " is not in the installation table");
    }
    // Existence is tested first, so a missing file gives one problem line and ReadProblem is asked
    // only about a file that is there.
    if (!FileExists(program.SettingsFile)) {
        report.problems.push_back("settings file " + program.SettingsFile +
                                  " not found; the defaults are used");
    } else if (std::string why = program.Settings.ReadProblem(); !why.empty()) {
        report.problems.push_back("settings file " + program.SettingsFile + " cannot be read (" +
                                  why + "); the defaults are used");
    }

    std::string startStopFile = StartStopFileSetting(program.Settings);
    report.startstopFile = JoinPath(program.ParamsDir, startStopFile);
    // BuildModuleList gets the name as the settings give it, while the report and the checks use
    // the path joined to the parameter folder.
    ModuleListResult built = BuildModuleList(program, startStopFile);
    // The input is a temporary that refers to program and points into built, so both must stay
    // alive and unmoved during the call. A startstop file that was not found is passed as null,
    // which differs from one that lists no rings.
    CheckConfiguration({program, env("EW_LOG"), report.startstopFile,
                        built.found ? &built.List.StartStop() : nullptr,
                        [&report](const std::string& text) { report.notes.push_back(text); }},
                       program.problems);
    for (const DirProperties& dir : WatchedDirectories(program.Settings)) {
        report.watched.push_back({dir.sPath, dir.FileMask, LimitsInWords(dir)});
    }
    // A negative format means the transport could not settle on one. The problem line added below
    // is then what counts, since the text falls to "earthworm" for anything but the own format.
    int format = tport_format();
    report.ringFormat = format == TPORT_FORMAT_OWN ? "own" : "earthworm";
    if (format < 0) {
        report.problems.push_back(tport_error());
    }
    tport_set_notice(nullptr);  // a flag ring left alone is one of the problems below
    for (const StartStopRing& ring : built.List.StartStop().Rings()) {
        // A ring the name files lack has no key: the fallback key belongs to no ring.
        if (!program.Names.Contains(NameKind::Ring, ring.Name)) {
            // Key 0 is only a filler here; the false in known makes the text print "(no key)" and
            // the JSON give null.
            report.rings.push_back({ring.Name, ring.Size, 0, false, false, {}});
            continue;
        }
        std::int16_t key = program.Names.GetRingKey(ring.Name);
        SHM_INFO region{};
        // Attaching is the test for existence, and it is skipped when the format is unusable. The
        // region starts zeroed because the detach below runs whether or not the attach succeeded.
        bool exists = format > 0 && tport_attach(&region, key) == 0;
        tport_detach(&region);
        // A failed attach does not say whether the ring is missing or closed to this process. A
        // non-empty answer means the latter; it is kept in the ring's row too, so the table shows
        // it in place of "missing".
        const std::string denied = exists ? std::string() : RingPermissionProblem(key);
        if (!denied.empty()) {
            report.problems.push_back(
                "ring " + ring.Name + " (key " + std::to_string(key) + ") " + denied +
                "; this process runs as " + ProcessIdentity() +
                ": Korvane running so reads nothing from it, and a service waits for it in vain; "
                "run Korvane in the ring's group, or have the rings made with a mode that lets "
                "it in");
        }
        report.rings.push_back({ring.Name, ring.Size, key, exists, true, denied});
    }
    if (format == TPORT_FORMAT_EARTHWORM) {
        tport_flag_forget(static_cast<int>(getpid()));  // a look is no module
        if (const char* why = tport_flag_problem()) {
            report.problems.push_back(why);
        }
    }
    // Floors come from the settings and are matched to modules by name, each module's allowance
    // being worked out from its heartbeat interval and its floor.
    const AllowanceFloors floors = ReadAllowanceFloors(program.Settings);
    for (const std::string& problem : floors.Problems()) {
        report.problems.push_back("settings file " + program.SettingsFile + ": " + problem);
    }
    for (const auto& module : built.List.Modules) {
        const qzGeneralProps& g = module->GeneralProps;
        const std::int32_t floor = floors.For(g.ModuleName);
        report.modules.push_back({g.Executable, g.InputFile, g.ModuleName, g.ModuleId, g.InstName,
                                  g.InstId, g.HeartBeatInterval, floor,
                                  HeartbeatAllowance(g.HeartBeatInterval, floor)});
    }
    // The reverse look: a floor whose name matches no module, ignoring case, would otherwise go
    // unnoticed. With an empty module list each configured name is reported.
    for (const std::string& name : floors.ModuleNames()) {
        const bool known = std::any_of(
            built.List.Modules.begin(), built.List.Modules.end(), [&](const auto& module) {
                return EqualsNoCase(module->GeneralProps.ModuleName, name);
            });
        if (!known) {
            report.problems.push_back("AllowanceFloorSeconds." + name +
                                      " names no module of the startstop file; it has no effect");
        }
    }
    // Moved only now, because the ring loop and the checks above still look names up in
    // program.Names.
    report.names = std::move(program.Names);
    return report;
}

// Strings are written byte for byte, without the conversion the JSON form makes.
std::string ConfigReportText(const ConfigReport& report) {
    std::string out = "Environment\n";
    for (const auto& [name, value] : report.environment) {
        out += "  " + name + "=" + value + "\n";
    }
    // The leading newline in the titles sets a blank line between sections.
    ListTable(out, "\nRing ids", report.names.RingNames, 32);
    ListTable(out, "\nInstallation ids", report.names.InstallationNames, 28);
    ListTable(out, "\nModule ids", report.names.ModuleNames, 32);
    ListTable(out, "\nMessage ids", report.names.MessageNames, 28);

    out += "\nStartstop file " + report.startstopFile + "\n";
    out += "Ring format " + report.ringFormat + " (KV_RING_FORMAT)\n";
    out += "\nActive rings (" + std::to_string(report.rings.size()) + ")\n";
    for (const ConfigReport::Ring& ring : report.rings) {
        std::string row = "  ";
        AppendPadded(row, ring.name, static_cast<std::int16_t>(std::max<int>(20, ring.name.size())),
                     true);
        // The state is chosen in order: exists, then the reason for denied access, then missing. A
        // ring unknown to the name files has no denied text, so it reaches the last case. For key
        // 1000 and size 1024 on an existing ring, the name is followed by " 1000    1024k
        // exists".
        out += row + (ring.known ? SignedText(ring.key) : std::string(" (no key)")) + "   " +
               SignedText(ring.size) + "k   " +
               (ring.exists            ? "exists"
                : !ring.denied.empty() ? ring.denied
                : ring.known           ? "missing"
                                       : "missing (not in the name files)") +
               "\n";
    }
    out += "\nActive modules (" + std::to_string(report.modules.size()) + ")\n";
    for (const ConfigReport::Module& m : report.modules) {
        std::string row = "  ";
        AppendPadded(row, m.executable,
                     static_cast<std::int16_t>(std::max<int>(25, m.executable.size())), true);
        // An interval of 0 or less prints as "none (not supervised)" and leaves out allowance and
        // floor; the JSON form still carries all three numbers.
        out += row + m.input_file + "\n      module " +
               (m.module_name.empty() ? std::string("(none)") : m.module_name) + " (" +
               std::to_string(m.module_id) + "), installation " + m.inst_name + " (" +
               std::to_string(m.inst_id) + "), heartbeat " +
               (m.heartbeat_interval > 0
                    ? std::to_string(m.heartbeat_interval) + " s, restart after " +
                          std::to_string(m.allowance) + " s silent (floor " +
                          std::to_string(m.allowance_floor) + " s)"
                    : std::string("none (not supervised)")) +
               "\n";
    }
    out += "\nWatched directories (" + std::to_string(report.watched.size()) + ")\n";
    for (const ConfigReport::Watched& w : report.watched) {
        out += "  " + JoinPath(w.path, w.mask) + "\n      " + w.limits + "\n";
    }
    // Notes appear only when there are some, whereas the problems section is always printed, so a
    // good configuration ends with "Problems (0)".
    if (!report.notes.empty()) {
        out += "\nNotes (" + std::to_string(report.notes.size()) + ")\n";
        for (const std::string& note : report.notes) {
            out += "  " + note + "\n";
        }
    }
    out += "\nProblems (" + std::to_string(report.problems.size()) + ")\n";
    for (const std::string& problem : report.problems) {
        out += "  " + problem + "\n";
    }
    return out;
}

nlohmann::json ConfigReportJson(const ConfigReport& report) {
    nlohmann::json environment = nlohmann::json::object();
    for (const auto& [name, value] : report.environment) {
        environment[name] = Utf8(value);
    }
    nlohmann::json rings = nlohmann::json::array();
    for (const ConfigReport::Ring& ring : report.rings) {
        // A default-constructed json is null, so a reader can tell a ring without a key from one
        // with a number, and no denial from a denial text.
        rings.push_back({{"name", Utf8(ring.name)},
                         {"size", ring.size},
                         {"key", ring.known ? nlohmann::json(ring.key) : nlohmann::json()},
                         {"exists", ring.exists},
                         {"denied", ring.denied.empty() ? nlohmann::json()
                                                        : nlohmann::json(Utf8(ring.denied))}});
    }
    nlohmann::json problems = nlohmann::json::array();
    for (const std::string& problem : report.problems) {
        problems.push_back(Utf8(problem));
    }
    nlohmann::json notes = nlohmann::json::array();
    for (const std::string& note : report.notes) {
        notes.push_back(Utf8(note));
    }
    nlohmann::json modules = nlohmann::json::array();
    for (const ConfigReport::Module& m : report.modules) {
        modules.push_back({{"executable", Utf8(m.executable)},
                           {"input_file", Utf8(m.input_file)},
                           {"module_name", Utf8(m.module_name)},
                           {"module_id", m.module_id},
                           {"inst_name", Utf8(m.inst_name)},
                           {"inst_id", m.inst_id},
                           {"heartbeat_interval", m.heartbeat_interval},
                           {"allowance_floor", m.allowance_floor},
                           {"allowance", m.allowance}});
    }
    nlohmann::json watched = nlohmann::json::array();
    for (const ConfigReport::Watched& w : report.watched) {
        watched.push_back(
            {{"path", Utf8(w.path)}, {"mask", Utf8(w.mask)}, {"limits", Utf8(w.limits)}});
    }
    // nlohmann turns a braced list into an object only when every element is a pair starting with
    // a string. One element of another shape would make that whole level an array. The ring format
    // goes in unconverted because it is one of two ASCII literals.
    return {
        {"environment", environment},
        {"names",
         {{"rings", TableJson(report.names.RingNames)},
          {"modules", TableJson(report.names.ModuleNames)},
          {"messages", TableJson(report.names.MessageNames)},
          {"installations", TableJson(report.names.InstallationNames)}}},
        {"startstop",
         {{"file", Utf8(report.startstopFile)},
          {"ring_format", report.ringFormat},
          {"rings", rings},
          {"modules", modules}}},
        {"watched", watched},
        {"notes", notes},
        {"problems", problems},
    };
}

// The settings file is handed over as the command line that InitProgram reads. The result is 0
// without problems and 1 with at least one, in either output form; notes do not affect it.
int PrintConfigReport(std::ostream& out, const std::string& settingsFile, bool json) {
    SystemClock clock;
    ConfigReport report = BuildConfigReport(settingsFile, SystemEnvironment(), clock);
    if (json) {
        out << ConfigReportJson(report).dump(2) << "\n";
    } else {
        out << ConfigReportText(report);
    }
    return report.problems.empty() ? 0 : 1;
}

}  // namespace korvane
