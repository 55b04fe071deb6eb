// The manager: the main window's state and behaviour without the window.
// It builds the picture of the installation at load, reads the rings once a
// second, credits heartbeats, asks the start-up program to restart silent
// modules, tells the operators by status messages and answers remote status
// requests. A program drives its timers by calling the tick methods; every
// interval it decides is measured on the clock's monotonic time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ipserver/RemoteStatusServer.h"
#include "core/manager/LastingConditions.h"
#include "core/manager/ManagerView.h"
#include "core/manager/StartupTable.h"
#include "core/windows/qzWindows.h"
#include "foundations/TextDisplay.h"
#include "installation/EwEnvironment.h"
#include "installation/GeneralProps.h"
#include "installation/RingProps.h"
#include "installation/StartStop.h"
#include "installation/WormUtils.h"
#include "ringaccess/RingControl.h"
#include "watch/Cleaning.h"

namespace korvane {

// " 5" and "-5": a blank or a minus sign, then the decimal digits.
std::string SignedText(int64_t value);
// At least three digits, thousands grouped with ","; 5 is "005".
std::string GroupedCount(int64_t value);

// What the watched-directory cleaning needs from the program.
struct WatchHooks {
    // Free space and mount points; null for the system's.
    DriveSpace* drives = nullptr;
    // Runs pending events while a cleaning works; null never yields.
    std::function<void()> yield;
    // The directory chooser and the properties dialog of the watched
    // directories; null where no window can open them.
    DirectoryChooser* chooser = nullptr;
    PropertiesDialog* properties = nullptr;
};

// Where the manager reaches outside itself.
struct ManagerServices {
    ProgramValues& program;
    RingControl& rings;
    ManagerView& view;
    qzWindows& windows;
    RemoteStatusServer& server;
    WatchHooks watch;
    EnvironmentLookup environment = SystemEnvironment();
    // Blocks for the given milliseconds (the wait at the start of loading).
    std::function<void(int)> sleep;
    // Ends the process with the given status; the manager calls nothing after it.
    std::function<void(int)> exit;
};

class Manager {
  public:
    static constexpr const char* kWindowSource = "Korvane";

    explicit Manager(ManagerServices services);
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // InitProgram with the command line, then the load sequence and the
    // caption. False when loading ended the program.
    bool StartProgram(std::string_view commandLine);
    // The load sequence alone (InitProgram done by the caller).
    bool LoadMainWindow();
    // Ends the program in order. A reason ("the installation's terminate flag
    // was set", "signal SIGTERM") is logged, and said on standard error,
    // before the last line.
    void EndProgram(const std::string& reason);
    void EndProgram() { EndProgram(std::string()); }
    void UnloadMainWindow();

    // Where the processes of this host are listed (/proc unless a test says otherwise).
    void ProcessLister(std::function<std::vector<LocalProcess>()> list) {
        m_processes = std::move(list);
    }

    void ReadSettings();
    void SaveSettings();
    // A line of what happened for the main window's text box, stamped with
    // the time (the log has it already).
    void Say(const std::string& text);

    // Timers: each returns whether it runs again (only the delayed-start
    // timer ever stops for good).
    bool MainTimerTick();
    bool DelayedStartTick();
    bool DailyReportTick();
    bool ModuleDownTick();
    // tmrWatchedDirs: the hourly cleaning of the watched directories.
    bool WatchTimerTick();

    void ReadRings();
    // Position (from 1) of the tally of this ring key, or 0.
    int FindRingTally(int16_t key) const;
    void CheckHeartbeats();
    void RequestRestart(int position);
    // Notices for modules that a restart did not bring back, the request sent again for them,
    // and the one notice when such a module beats again.
    void CheckComebacks();
    // Seconds the start-up program may take to stop a module and start it again.
    double StopSeconds() const;
    // Asks the start-up program for its table of processes (and looks for them on this host)
    // while a module's process id is unknown or in doubt, and puts what waits for the start-up
    // program's first ring, spaced so that it reads each.
    void SuperviseProcesses();
    // The process ids of a table of the start-up program (the text of its reply).
    void TakeStartupTable(std::string_view text);
    // Seconds after a restart request before the module is taken not to have come back: the
    // start-up program's time to stop and start it, and the module's allowance.
    int32_t ComebackAllowance(const qzGeneralProps& g) const {
        return g.Allowance() + static_cast<int32_t>(StopSeconds());
    }
    // Seconds between two messages Korvane puts for the start-up program: it reads one a second.
    static constexpr double kStartupSpacing = 2.0;
    // Seconds between two asks for the start-up program's table.
    static constexpr double kTableInterval = 10.0;

    void SendStatusMessage(const std::string& subject, const std::vector<std::string>& body,
                           const std::string& recipient);
    std::string StatusText() const;
    // The report's lines (from the title on) and their hand-over.
    std::vector<std::string> StatusReportLines();
    void SendStatusReport();
    struct Usage {
        std::string driveRoot;
        int32_t fileCount = 0;
        double bytesUsed = 0;
    };
    Usage DirectoryUsage(const std::string& path, const std::string& mask);
    bool AnyModuleDown() const;
    // The modules that should always run and do not ("program input-file").
    std::vector<std::string> ModulesDown() const;
    void RemoteRequest(int32_t connection, const std::vector<std::string>& lines);

    // Menu items and buttons.
    void EditActiveRings();
    void MyIdentityMenu();
    void RingHeartbeatMenu();
    void StatusRingMenu();
    void RemoteServerMenu();
    void EmailCurrentStatus() { SendStatusReport(); }
    void ToggleMonitorHeartbeats();
    void RestartModuleButton();
    void ShowWindowButton();
    void MinimizeWindowButton();
    void MinimizeAllWindows();

    // Ring control events.
    void OnDialogClosed();
    void OnRingsChosen(const std::vector<std::string>& names);
    // A ring became unreadable (the reason) or readable again (empty): said in the text box,
    // and marked on its row of the Active Rings page.
    void RingReadabilityChanged(int16_t key, const std::string& problem);

    // State, for the views and tests.
    const std::vector<std::unique_ptr<ModuleObject>>& Modules() const { return m_modules; }
    // Whether this Korvane heard the module at `position` (from 1) beat since its watch began.
    bool Heard(int position) const { return m_supervision.at(position - 1).heard; }
    // The time the last heartbeat of the module at `position` carried minus this clock when it
    // arrived, in seconds; empty when that heartbeat carried no time.
    std::optional<double> HeartbeatClockOffset(int position) const {
        return m_supervision.at(position - 1).clockOffset;
    }
    // Monotonic time the module's allowance runs from: its last heartbeat, or for one not heard
    // yet the start of the watch (or of its process, when that came later).
    double SilentFrom(int position) const {
        const Supervision& supervision = m_supervision.at(position - 1);
        return supervision.heard ? m_modules.at(position - 1)->GeneralProps.HeartbeatRcvdMonotonic()
                                 : supervision.silentFrom;
    }
    qzGeneralProps& Module(int position) { return m_modules.at(position - 1)->GeneralProps; }
    const std::vector<RingProps>& RingTallies() const { return m_tallies; }
    std::vector<RingProps>& RingTallies() { return m_tallies; }
    const std::vector<int16_t>& InputRings() const { return m_inputRings; }
    std::optional<int16_t> StatusRing() const { return m_statusRing; }
    WatchedDirectoryPage& WatchPage() { return *m_watch; }
    ProgramValues& Program() { return m_program; }
    RingControl& Rings() { return m_s.rings; }
    const RingControl& Rings() const { return m_s.rings; }
    qzWindows& Windows() { return m_s.windows; }
    // The configuration files of the installation: module input files (the
    // startstop file first), for the backup.
    std::vector<std::string> InputFiles() const;
    // "Back up 'inis": a new backup folder of the configuration files.
    void BackupConfigFilesButton();
    // "Convert <lf> to <cr><lf>" on the two name files, then the reminder.
    void ConvertNameFilesButton();
    const WatchedDirectories& WatchedDirs() const { return m_watch->Dirs(); }
    const std::string& EmailRecipient() const { return m_emailRecipient; }
    const std::string& PriorityEmailRecipient() const { return m_priorityEmailRecipient; }
    int16_t DailyEmailStatusHour() const { return m_dailyEmailStatusHour; }
    const std::string& StartStopIniFile() const { return m_startStopIniFile; }
    const std::string& MyIdentity() const { return m_myIdentity; }
    // The installation's environment as read at the start; null before it.
    const qzEwNt* Environment() const { return m_env.get(); }
    bool MonitorHeartbeats() const { return m_monitorHeartbeats; }
    bool NoticeFailedRestarts() const { return m_noticeFailedRestarts; }
    const AllowanceFloors& AllowanceFloorSettings() const { return m_allowanceFloors; }
    int16_t DelayTicks() const { return m_delayTicks; }
    const TextDisplay& Display() const { return m_display; }
    bool Loaded() const { return m_loaded; }

  private:
    class WatchBridge;

    // Supervision kept beside each module record, on monotonic time.
    struct Supervision {
        std::optional<double> lastNotice;
        // Heard beating by this Korvane. Until then its allowance runs from silentFrom: the
        // start of the watch, or the start of its process when that came later.
        bool heard = false;
        double silentFrom = 0;
        DateTime silentFromWall{};
        // The sender's time of the last heartbeat against this clock.
        std::optional<double> clockOffset;
        bool sinceStarted = false;
        // The process id the start-up program's table (or this host) gives, 0 for none.
        uint32_t listedPid = 0;
        // A restart request waits to be put; the process id of the last one put.
        bool queued = false;
        uint32_t requestedPid = 0;
        // A restart request still waiting for the module's next heartbeat.
        struct Comeback {
            DateTime requested;     // the request's wall time, for the notices
            double due = 0;         // monotonic time of the next notice and request
            double pause = 0;       // seconds from that notice to the one after
            bool reported = false;  // a "did not come back" notice went out
        };
        std::optional<Comeback> comeback;
        // Monotonic time of a restart request whose module has not beaten since.
        std::optional<double> restartRequested;
    };

    void ListEnvironment(const qzEwNt& env);
    void ListNameTables();
    bool BuildModuleList();
    void SetMonitorHeartbeats(bool checked);
    void AddModule(std::unique_ptr<ModuleObject> module);
    // The position (from 1) of the module of a logo, 0 for none.
    int FindModule(uint8_t modId, uint8_t instId) const;
    qzGeneralProps* SelectedModule();
    void AwaitComeback(int position);
    // Puts the restart request of the module at `position` for process `pid`, now.
    void PutRestartRequest(int position, uint32_t pid);
    // The module commands of the startstop file, the start-up program's own left out.
    std::vector<ModuleCommand> ModuleCommands() const;
    // A process id learnt for the module at `position` (from 2) that was started `age` seconds
    // ago when known.
    void TakeListedPid(int position, uint32_t pid, std::optional<double> age);
    // Logs a lasting condition's line when LastingConditions says so.
    void LogLasting(const std::optional<std::string>& line);
    // A reading error of a ring: logged at once when none was logged for this ring in the last
    // minute, otherwise counted into the next line.
    void ReadingError(int16_t key, std::string line, double monotonic);
    // Logs the counted errors of rings whose minute is over.
    void FlushReadingErrors(double monotonic);
    void LogWindow(int32_t code, const std::string& text);
    void LogProgram(int32_t code, const std::string& text);
    std::string NowText() const;

    ManagerServices m_s;
    ProgramValues& m_program;
    const Clock& m_clock;

    std::unique_ptr<qzEwNt> m_env;
    std::vector<std::unique_ptr<ModuleObject>> m_modules;
    std::vector<Supervision> m_supervision;
    std::vector<RingProps> m_tallies;
    struct ReadErrors {
        int64_t count = 0;  // not yet logged
        std::string last;   // the last of them
        std::optional<double> loggedAt;
        DateTime loggedWall{};
    };
    std::map<int16_t, ReadErrors> m_readErrors;
    LastingConditions m_lasting;
    std::function<std::vector<LocalProcess>()> m_processes = ListLocalProcesses;
    // What waits to be put on the start-up program's first ring: a module's restart request
    // (its position) or, for 0, a request for its table.
    std::deque<int> m_startupQueue;
    double m_nextStartupPut = 0;
    std::optional<double> m_tableAskedAt;
    bool m_tableTaken = false;  // a table came since the last ask
    bool m_firstSupervision = true;
    uint8_t m_tableRequestType = 0;  // 0: the name files name no table messages
    uint8_t m_tableReplyType = 0;
    std::unique_ptr<DriveSpace> m_systemDrives;
    std::unique_ptr<WatchBridge> m_watchBridge;
    std::unique_ptr<WatchedDirectoryPage> m_watch;
    std::vector<int16_t> m_inputRings;
    // The module's position by (module id << 8 | installation id), 0 for none.
    std::vector<uint16_t> m_byLogo;
    std::optional<int16_t> m_statusRing;
    std::string m_startStopIniFile = kDefaultStartStopFile;
    std::string m_emailRecipient;
    std::string m_priorityEmailRecipient;
    int16_t m_dailyEmailStatusHour = 0;
    std::string m_myIdentity = "Lumivex Manager";
    bool m_monitorHeartbeats = true;
    bool m_noticeFailedRestarts = true;
    AllowanceFloors m_allowanceFloors;

    TransportMessage m_rx;
    TransportMessage m_tx;
    HeartbeatMessage m_hb;
    StatusMessage m_statusMsg;
    RestartRequest m_restartReq;
    uint8_t m_heartbeatType = 0;
    uint8_t m_statusType = 0;
    uint8_t m_restartType = 0;
    int16_t m_ringChooserMode = 0;
    TextDisplay m_display;
    int16_t m_delayTicks = 0;

    // Ring loop: the last pass's start (wall for the text, monotonic for the
    // decision) and the minute of the last totals.
    DateTime m_lastLoopTime{};
    std::optional<double> m_lastLoopMonotonic;
    int16_t m_lastMinute = 0;
    int16_t m_lastReportDay = 0;

    bool m_loaded = false;
    bool m_ended = false;
};

}  // namespace korvane
