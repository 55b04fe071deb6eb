// korvane [settings file]: the desktop program (manager/desktop).
// korvane --headless [settings file]: the manager on an event loop without a
//   display; SIGTERM, SIGINT and SIGHUP end it in order.
// korvane --check-config [--json] [settings file]: what the manager sees of
//   the installation named by the environment.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ServiceNotifier.h"
#include "Startup.h"
#include "core/ipserver/IpServer.h"
#include "core/manager/InstallationLock.h"
#include "core/manager/Manager.h"
#include "core/manager/RingLock.h"
#include "installation/ConfigReport.h"
#include "installation/EnvironmentFile.h"
#include "metrics/MetricsEndpoint.h"
#include "transport.h"
#ifdef KV_HAVE_DESKTOP
#include "desktop/DesktopProgram.h"
#endif

namespace {

constexpr const char* kUsage =
    "usage: korvane [settings file]\n"
    "       korvane --headless [--wait-for-rings] [settings file]\n"
    "       korvane --check-config [--json] [settings file]\n"
    "  (no option)     the desktop program; needs a display\n"
    "  --headless      supervise the installation named by the environment (EW_PARAMS,\n"
    "                  EW_LOG, EW_INSTALLATION) without a display; SIGTERM, SIGINT or\n"
    "                  SIGHUP ends it in order, as does the installation's terminate flag;\n"
    "                  SIGUSR1 cleans the watched directories now, SIGUSR2 sends the\n"
    "                  status report now; one Korvane per installation\n"
    "  --wait-for-rings\n"
    "                  with --headless: wait until the installation's rings exist before\n"
    "                  supervising, as the service does\n"
    "  --without-lock  start even when the installation lock cannot be taken\n"
    "  --check-config  print the environment, name tables, startstop rings and modules,\n"
    "                  watched directories and every problem met; --json prints JSON;\n"
    "                  exit status 0 no problem, 1 problems listed, 2 usage error,\n"
    "                  78 the installation's environment is missing\n"
    "A relative settings file name is looked for in EW_PARAMS (default qzKorvane.ini).\n"
    "Without EW_PARAMS, EW_LOG or EW_INSTALLATION in its environment Korvane reads\n"
    "them from ~/.config/korvane/environment, else /etc/korvane/default.env.\n";

int g_signalPipe[2] = {-1, -1};

// A Korvane ended without detaching (SIGKILL) stays entered in the flag ring, whose table
// holds 255 in Earthworm 7.10: the last lock holder's entry is taken out once that process
// is gone, by the layout's own rules. What to log, empty when there was nothing to do.
std::string ForgetDeadKorvane(pid_t previous) {
    if (previous <= 0 || previous == ::getpid() || ::kill(previous, 0) == 0 || errno != ESRCH ||
        tport_format() != TPORT_FORMAT_EARTHWORM) {
        return {};
    }
    auto entered = [previous](TPORT_FLAG_INFO& info) {
        return tport_flag_info(&info) == 0 &&
               std::find(info.pids, info.pids + info.npids, previous) != info.pids + info.npids;
    };
    TPORT_FLAG_INFO info{};
    if (!entered(info)) {
        return {};
    }
    tport_flag_forget(static_cast<int>(previous));
    const std::string what = "the entry of a Korvane that ended without detaching, pid " +
                             std::to_string(previous) + ", from the flag ring " +
                             std::to_string(info.key);
    return entered(info) ? "Could not remove " + what + " (its semaphore is held)"
                         : "Removed " + what;
}

// Each signal leaves its number in the pipe; the event loop reads it.
void OnSignal(int signal) {
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

bool EndsTheProgram(char signal) {
    return signal != SIGUSR1 && signal != SIGUSR2;
}

// SIGUSR1 and SIGUSR2 that came while loading, handled once it is done.
std::vector<char> g_pendingTriggers;

// A message box that forwards to one made later (it needs the logger that
// lives in the program values it is given to).
class ForwardingBox final : public korvane::MessageBox {
  public:
    korvane::MessageBoxAnswer Show(std::string_view text, std::string_view caption,
                                   korvane::MessageBoxButtons buttons) override {
        if (target == nullptr) {
            std::cerr << text << "\n";
            return korvane::DefaultAnswer(buttons);
        }
        return target->Show(text, caption, buttons);
    }
    korvane::MessageBox* target = nullptr;
};

// A timer whose handler runs with the timer stopped and starts it again when
// it asks to, so a slow handler is never entered twice.
class Periodic {
  public:
    Periodic(int milliseconds, std::function<bool()> handler) : m_handler(std::move(handler)) {
        m_timer.setSingleShot(true);
        m_timer.setInterval(milliseconds);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_handler()) {
                m_timer.start();
            }
        });
        m_timer.start();
    }
    void Stop() { m_timer.stop(); }

  private:
    QTimer m_timer;
    std::function<bool()> m_handler;
};

// An operator's trigger (SIGUSR1, SIGUSR2): however many signals come, at most one run is in
// progress and one waits, and a waiting run starts no sooner than kSpacing after the one
// before started, so a storm of signals gives two runs, not one per signal.
class OperatorTrigger {
  public:
    static constexpr std::chrono::seconds kSpacing{10};

    explicit OperatorTrigger(std::function<void()> work) : m_work(std::move(work)) {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { RunWaiting(); });
    }
    // Asks for a run; it starts once Enable was called.
    void Request() {
        m_waiting = true;
        Schedule();
    }
    void Enable() {
        m_enabled = true;
        Schedule();
    }
    // No run starts any more.
    void Stop() {
        m_enabled = false;
        m_timer.stop();
    }

  private:
    void Schedule() {
        if (!m_enabled || m_running || !m_waiting || m_timer.isActive()) {
            return;
        }
        auto delay = std::chrono::milliseconds(0);
        if (m_lastStart) {
            delay =
                std::max(delay, std::chrono::ceil<std::chrono::milliseconds>(
                                    *m_lastStart + kSpacing - std::chrono::steady_clock::now()));
        }
        m_timer.start(delay);
    }
    void RunWaiting() {
        if (!m_enabled || m_running || !m_waiting) {
            return;
        }
        m_waiting = false;
        m_running = true;
        m_lastStart = std::chrono::steady_clock::now();
        m_work();  // may run events, and with them further requests
        m_running = false;
        Schedule();
    }

    std::function<void()> m_work;
    QTimer m_timer;
    bool m_enabled = false;
    bool m_running = false;
    bool m_waiting = false;
    std::optional<std::chrono::steady_clock::time_point> m_lastStart;
};

// Waits up to the given milliseconds for a signal that ends the program;
// that signal, or 0 when none came.
int WaitForEndSignal(int milliseconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return 0;
        }
        pollfd fd{g_signalPipe[0], POLLIN, 0};
        char signal = 0;
        if (::poll(&fd, 1, static_cast<int>(left)) > 0 &&
            ::read(g_signalPipe[0], &signal, 1) == 1) {
            if (EndsTheProgram(signal)) {
                return signal;
            }
            g_pendingTriggers.push_back(signal);
        }
    }
}

std::string SignalReason(int signal) {
    const char* name = sigabbrev_np(signal);
    return std::string("signal SIG") + (name != nullptr ? name : std::to_string(signal).c_str());
}

// The configuration check's problems, once at start: on standard error at
// once, in the log when its file has its name. The report's problems also go
// to the text box; its rings are those a service waits for and locks.
void SayConfigurationProblems(const korvane::ConfigReport& report, const std::string& settingsFile,
                              korvane::qzMessageLogger& logger) {
    const std::string source = korvane::LocateFiles(settingsFile, "qzKorvane", "", ".").ProgramName;
    for (const std::string& problem : report.problems) {
        std::cerr << "korvane: configuration problem: " << problem << "\n";
        logger.WriteLogMessage(5, source, -1, "Configuration problem: " + problem);
    }
}

// The refusal of a second Korvane, naming the first when the lock tells it.
int RefuseBesideAnother(pid_t holder, const std::string& lockOn) {
    std::cerr << "korvane: another Korvane"
              << (holder > 0 ? " (process " + std::to_string(holder) + ")" : std::string())
              << " already supervises this installation (lock on " << lockOn << "); not started\n";
    return 1;
}

std::string ProgramPath() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// --wait-for-rings: blocks until every ring of the startstop file exists,
// can be opened and carries no terminate flag of a run that is ending, saying
// what it waits for (again when a ring is not ready for a new reason). The log gets its file name
// at once, so that a wait ended by a signal is in it. The signal that ended the wait, or 0.
int WaitForTheRings(const korvane::ConfigReport& report, const std::string& settingsFile,
                    korvane::qzMessageLogger& logger, korvane::ServiceNotifier& service) {
    std::vector<korvane::WaitedRing> rings;
    for (const korvane::ConfigReport::Ring& ring : report.rings) {
        rings.push_back({ring.name, ring.key});
    }
    std::vector<std::string> notReady = korvane::RingsNotReady(rings);
    if (notReady.empty()) {
        return 0;
    }
    const char* params = std::getenv("EW_PARAMS");
    const korvane::LocatedFiles files =
        korvane::LocateFiles(settingsFile, "qzKorvane", params != nullptr ? params : "", ".");
    const char* log = std::getenv("EW_LOG");
    logger.SetLogdir(log != nullptr ? log : "");
    logger.LetFileName(
        files.ProgramName,
        report.names.GetModuleId(korvane::ReadRingControlSettings(files.SettingsFile).moduleName));
    // Said again when a ring is not ready for a new reason (made, but not to be opened); not
    // when one comes. The service manager's status names the rings that have a reason.
    auto say = [&] {
        std::string names;
        bool reasons = false;
        for (const std::string& name : notReady) {
            names += (names.empty() ? "" : ", ") + name;
            reasons = reasons || name.find(" (") != std::string::npos;  // "NAME (why)"
        }
        const std::string line =
            "Waiting for the installation's rings before supervising: " + names;
        std::cerr << "korvane: " << line << "\n";
        logger.WriteLogMessage(5, files.ProgramName, -1, line);
        service.Waiting("Waiting for the installation's rings" +
                        (reasons ? ": " + names : std::string()));
    };
    say();
    while (!notReady.empty()) {
        if (const int signal = WaitForEndSignal(1000); signal != 0) {
            return signal;
        }
        service.Alive(std::chrono::steady_clock::now());
        std::vector<std::string> now = korvane::RingsNotReady(rings);
        const bool news = std::any_of(now.begin(), now.end(), [&](const std::string& ring) {
            return std::find(notReady.begin(), notReady.end(), ring) == notReady.end();
        });
        notReady = std::move(now);
        if (news) {
            say();
        }
    }
    logger.WriteLogMessage(5, files.ProgramName, -1, "The installation's rings exist; loading");
    return 0;
}

// The program: the manager on the event loop, headless or with the desktop's
// windows. SIGTERM, SIGINT and SIGHUP end it in order; SIGUSR1 cleans every
// watched directory now ("Clean now"), SIGUSR2 sends the status report now
// ("Email Current Status").
int Run(int argc, char** argv, const korvane::StartOptions& options) {
    const std::string& settingsFile = options.settingsFile;
    const bool desktop = options.mode == korvane::StartOptions::Mode::Desktop;
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::cerr << "korvane: cannot create the signal pipe\n";
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) {
        sigaction(signal, &sa, nullptr);
    }

    const char* params = std::getenv("EW_PARAMS");
    korvane::InstallationLock lock(params != nullptr ? params : "");
    if (lock.HeldByAnother()) {
        return RefuseBesideAnother(lock.Holder(), lock.Path());
    }
    if (!lock.Held() && !options.withoutLock) {
        std::cerr << "korvane: cannot take the installation lock on " << lock.Path() << ": "
                  << lock.Error()
                  << "; not started (--without-lock starts without it, unguarded against a "
                     "second Korvane)\n";
        return 1;
    }
    // The folder's lock does not see a copy of the folder put in its place (a restore from a
    // backup): the rings' lock does. It is the first ring of the startstop file's.
    korvane::SystemClock clock;
    const korvane::ConfigReport configuration =
        korvane::BuildConfigReport(settingsFile, korvane::SystemEnvironment(), clock);
    std::optional<korvane::RingLock> ringLock;
    std::string withoutRingLock;
    if (!configuration.rings.empty()) {
        const korvane::ConfigReport::Ring& ring = configuration.rings.front();
        if (ring.known) {
            ringLock.emplace(ring.key);
            const std::string lockOn = "ring " + ring.name + ": " + ringLock->Where();
            using State = korvane::RingLock::State;
            if (ringLock->Outcome() == State::HeldByAnother) {
                return RefuseBesideAnother(ringLock->Holder(), lockOn);
            }
            if (ringLock->Outcome() == State::Failed && !options.withoutLock) {
                std::cerr << "korvane: cannot take the lock on " << lockOn << ": "
                          << ringLock->Error()
                          << "; not started (--without-lock starts without it, unguarded "
                             "against a second Korvane)\n";
                return 1;
            }
            if (ringLock->Outcome() == State::Failed) {
                withoutRingLock = lockOn + " (" + ringLock->Error() + ")";
            }
        } else {
            withoutRingLock = "ring " + ring.name + " (the name files lack it)";
        }
    }

    std::unique_ptr<QCoreApplication> app;
#ifdef KV_HAVE_DESKTOP
    std::unique_ptr<korvane::DesktopFrontend> frontend;
    if (desktop) {
        frontend = std::make_unique<korvane::DesktopFrontend>(argc, argv);
    }
#else
    (void)desktop;
    void* frontend = nullptr;
#endif
    if (!frontend) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    const double startTime = clock.EpochSeconds();
    ForwardingBox box;
    korvane::ProgramValues program(clock, box);
    if (!lock.Held()) {
        const std::string text = "Started without the installation lock on " + lock.Path() + " (" +
                                 lock.Error() + "); a second Korvane would not be refused";
        std::cerr << "korvane: " << text << "\n";
        program.Logger.WriteLogMessage(5, "qzKorvane", -1, text);
    }
    if (const std::string forgotten = ForgetDeadKorvane(lock.PreviousHolder());
        !forgotten.empty()) {
        program.Logger.WriteLogMessage(5, "qzKorvane", -1, forgotten);
    }
    if (!withoutRingLock.empty()) {
        const std::string text = "Started without the lock on " + withoutRingLock +
                                 "; a second Korvane on a copy of the parameter folder would "
                                 "not be refused";
        std::cerr << "korvane: " << text << "\n";
        program.Logger.WriteLogMessage(5, "qzKorvane", -1, text);
    }
    SayConfigurationProblems(configuration, settingsFile, program.Logger);
    korvane::LoggingMessageBox loggingBox(program.Logger, korvane::Manager::kWindowSource);
    korvane::LoggingView loggingView(program.Logger, korvane::Manager::kWindowSource);
    korvane::ManagerView* view = &loggingView;
    korvane::RingDialogs* dialogs = nullptr;
    box.target = &loggingBox;
#ifdef KV_HAVE_DESKTOP
    if (frontend) {
        box.target = &frontend->Box();
        view = &frontend->View();
        dialogs = &frontend->Dialogs();
    }
#endif
    korvane::RingControl control(clock, dialogs);
    // The check before loading read the same name files and section and said their problems.
    control.StartProblem = [](const std::string&) {};
    korvane::qzWindows windows(korvane::MakeWindowBackend());
    // Lines of the server before the log file has its name wait in the logger.
    korvane::IpServer server([&](const std::string& line) {
        program.Logger.WriteLogMessage(5, program.ProgramName, -1, line);
    });
    server.OnListenProblem(
        [](const std::string& line) { std::cerr << "korvane: problem: " << line << "\n"; });

    std::vector<std::unique_ptr<Periodic>> timers;
    korvane::ServiceNotifier service;
    bool ended = false;
    int status = 0;
    korvane::ManagerServices services{program, control, *view, windows, server, {}, {}, {}, {}};
    // A cleaning lets the program go on with its other work between steps.
    services.watch.yield = [] { QCoreApplication::processEvents(); };
#ifdef KV_HAVE_DESKTOP
    if (frontend) {
        frontend->Attach(server, services.watch);
    }
#endif
    // The wait at the start of loading ends at once on a signal that ends
    // the program; loading then goes no further.
    korvane::Manager* loading = nullptr;
    services.sleep = [&loading](int ms) {
        if (const int signal = WaitForEndSignal(ms); signal != 0 && loading != nullptr) {
            loading->EndProgram(SignalReason(signal));
        }
    };
    services.exit = [&](int code) {
        service.Stopping();
        ended = true;
        status = code;
        for (auto& timer : timers) {
            timer->Stop();
        }
        QCoreApplication::exit(code);
    };
    korvane::Manager manager(std::move(services));
    loading = &manager;
#ifdef KV_HAVE_DESKTOP
    if (frontend) {
        frontend->Bind(manager);
    }
#endif

    OperatorTrigger cleanNow([&] { manager.WatchPage().CleanAllDirectories(); });
    OperatorTrigger reportNow([&] { manager.EmailCurrentStatus(); });
    auto handle = [&](char signal) {
        if (EndsTheProgram(signal)) {
            cleanNow.Stop();
            reportNow.Stop();
            manager.EndProgram(SignalReason(signal));
        } else if (!ended) {
            (signal == SIGUSR1 ? cleanNow : reportNow).Request();
        }
    };
    // Signals that arrive during the rest of loading are handled once the
    // loop runs.
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char buffer[16];
        for (ssize_t n; (n = ::read(g_signalPipe[0], buffer, sizeof buffer)) > 0;) {
            for (ssize_t i = 0; i < n && !ended; ++i) {
                handle(buffer[i]);
            }
        }
    });

    if (options.waitForRings) {
        if (const int signal =
                WaitForTheRings(configuration, settingsFile, program.Logger, service)) {
            const std::string reason = SignalReason(signal);
            std::cerr << "korvane: ending: " << reason << "\n";
            program.Logger.WriteLogMessage(5, "qzKorvane", 7000, "Program ending: " + reason);
            program.Logger.WriteLogMessage(5, "qzKorvane", 7001, "Program terminating");
            service.Stopping();
            return 0;
        }
    }
    const bool started = manager.StartProgram(settingsFile);
    if (ended) {
        return status;
    }
    if (!started) {
        return 1;
    }
    program.HelpDir = korvane::FindHelpDir(
        program.HelpDir, korvane::HelpDirCandidates(ProgramPath(), KV_SOURCE_DOCS));
    for (const std::string& problem : configuration.problems) {
        manager.Say("Configuration problem: " + problem);
    }
    // [Metrics] in the settings: the HTTP listener for a monitoring system.
    const auto metrics = korvane::metrics::StartMetricsEndpoint(manager, program, startTime);
#ifdef KV_HAVE_DESKTOP
    if (frontend) {
        frontend->Started(program);
    }
#endif
    auto add = [&](int ms, std::function<bool()> handler) {
        timers.push_back(std::make_unique<Periodic>(ms, std::move(handler)));
    };
    auto unlessEnded = [&](std::function<bool()> handler) {
        return [&ended, handler = std::move(handler)] { return !ended && handler(); };
    };
    add(1000, unlessEnded([&] {
            const bool again = manager.MainTimerTick();
            service.Alive(std::chrono::steady_clock::now());
            return again;
        }));
    add(1000, unlessEnded([&] {
            control.Tick();
            return true;
        }));
    add(60000, unlessEnded([&] { return manager.DelayedStartTick(); }));
    add(60000, unlessEnded([&] { return manager.DailyReportTick(); }));
    add(15000, unlessEnded([&] { return manager.ModuleDownTick(); }));
    add(60000, unlessEnded([&] { return manager.WatchTimerTick(); }));
    service.Ready();
    // Triggers asked for while loading (also in its first wait) run now.
    for (char signal : g_pendingTriggers) {
        handle(signal);
    }
    g_pendingTriggers.clear();
    cleanNow.Enable();
    reportNow.Enable();
    int code = QCoreApplication::exec();
    return ended ? status : code;
}

// A problem that stops the start: on standard error and, for the desktop
// program on a display, in one dialog.
void SayStartProblem(int argc, char** argv, bool desktop, const std::string& text) {
    std::cerr << "korvane: " << text << "\n";
#ifdef KV_HAVE_DESKTOP
    std::string why;
    if (desktop && korvane::DesktopAvailable(why)) {
        korvane::ShowStartProblem(argc, argv, text);
    }
#else
    (void)argc;
    (void)argv;
    (void)desktop;
#endif
}

// What must hold before the program starts: the installation's environment
// (from an environment file when the process lacks it) and a settings file
// named on the command line. False, with the problem said, when it does not.
bool ReadyToStart(int argc, char** argv, const korvane::StartOptions& options) {
    const bool desktop = options.mode == korvane::StartOptions::Mode::Desktop;
    const korvane::EnvironmentLookup env = korvane::SystemEnvironment();
    if (const std::string text = korvane::CompleteEnvironment(std::cerr, "korvane");
        !text.empty()) {
        // A check without the installation would only list what its absence leads to.
        SayStartProblem(argc, argv, desktop,
                        text + (options.mode == korvane::StartOptions::Mode::CheckConfig
                                    ? "\nThe configuration is not checked."
                                    : "\nKorvane does not start."));
        return false;
    }
    if (!options.settingsFile.empty() && options.mode != korvane::StartOptions::Mode::CheckConfig) {
        const korvane::LocatedFiles files =
            korvane::LocateFiles(options.settingsFile, "qzKorvane", env("EW_PARAMS"), ".");
        std::error_code ec;
        if (!std::filesystem::is_regular_file(files.SettingsFile, ec)) {
            SayStartProblem(argc, argv, desktop,
                            "the settings file " + files.SettingsFile +
                                " named on the command line does not exist (a relative name is "
                                "looked for in EW_PARAMS); Korvane does not start");
            return false;
        }
    }
    return true;
}

// The desktop program when a display is there.
int Desktop(int argc, char** argv, const korvane::StartOptions& options) {
#ifdef KV_HAVE_DESKTOP
    std::string why;
    if (korvane::DesktopAvailable(why)) {
        return Run(argc, argv, options);
    }
    std::cerr << "korvane: " << why
              << "; without a display run korvane --headless [settings file]\n"
              << kUsage;
#else
    (void)argc;
    (void)argv;
    (void)options;
    std::cerr << "korvane: the desktop program is not available in this build; "
                 "run korvane --headless or korvane --check-config\n"
              << kUsage;
#endif
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using Mode = korvane::StartOptions::Mode;
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const std::optional<korvane::StartOptions> options = korvane::ParseStartOptions(args, error);
    if (!options) {
        std::cerr << "korvane: " << error << "\n" << kUsage;
        return 2;
    }
    if (options->mode == Mode::Help) {
        std::cout << kUsage;
        return 0;
    }
#ifdef KV_HAVE_DESKTOP
    // Without a display the desktop program says how to run headless first.
    if (std::string why; options->mode == Mode::Desktop && !korvane::DesktopAvailable(why)) {
        return Desktop(argc, argv, *options);
    }
#endif
    if (!ReadyToStart(argc, argv, *options)) {
        return korvane::kNotConfigured;
    }
    switch (options->mode) {
        case Mode::CheckConfig:
            return korvane::PrintConfigReport(std::cout, options->settingsFile, options->json);
        case Mode::Headless:
            return Run(argc, argv, *options);
        default:
            return Desktop(argc, argv, *options);
    }
}
