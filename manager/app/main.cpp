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
#include <chrono>
#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ServiceNotifier.h"
#include "core/ipserver/IpServer.h"
#include "core/manager/InstallationLock.h"
#include "core/manager/Manager.h"
#include "installation/ConfigReport.h"
#include "metrics/MetricsEndpoint.h"
#ifdef KV_HAVE_DESKTOP
#include "desktop/DesktopProgram.h"
#endif

namespace {

constexpr const char* kUsage =
    "usage: korvane [settings file]\n"
    "       korvane --headless [settings file]\n"
    "       korvane --check-config [--json] [settings file]\n"
    "  (no option)     the desktop program; needs a display\n"
    "  --headless      supervise the installation named by the environment (EW_PARAMS,\n"
    "                  EW_LOG, EW_INSTALLATION) without a display; SIGTERM, SIGINT or\n"
    "                  SIGHUP ends it in order, as does the installation's terminate flag;\n"
    "                  SIGUSR1 cleans the watched directories now, SIGUSR2 sends the\n"
    "                  status report now; one Korvane per installation\n"
    "  --check-config  print the environment, name tables, startstop rings and modules,\n"
    "                  watched directories and every problem met; --json prints JSON;\n"
    "                  exit status 0 no problem, 1 problems listed, 2 usage error\n"
    "A relative settings file name is looked for in EW_PARAMS (default qzKorvane.ini).\n";

int g_signalPipe[2] = {-1, -1};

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

int CheckConfig(const std::vector<std::string>& args) {
    bool json = false;
    std::string settingsFile;
    bool haveFile = false;
    for (const std::string& arg : args) {
        if (arg == "--json") {
            json = true;
        } else if ((arg.size() > 1 && arg[0] == '-') || haveFile) {
            std::cerr << "korvane: unexpected argument " << arg << "\n" << kUsage;
            return 2;
        } else {
            settingsFile = arg;
            haveFile = true;
        }
    }
    return korvane::PrintConfigReport(std::cout, settingsFile, json);
}

// Waits up to the given milliseconds for a signal that ends the program;
// true when one came.
bool WaitForEndSignal(int milliseconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd fd{g_signalPipe[0], POLLIN, 0};
        char signal = 0;
        if (::poll(&fd, 1, static_cast<int>(left)) > 0 &&
            ::read(g_signalPipe[0], &signal, 1) == 1) {
            if (EndsTheProgram(signal)) {
                return true;
            }
            g_pendingTriggers.push_back(signal);
        }
    }
}

// The configuration check's problems, once at start: on standard error at
// once, in the log when its file has its name; returned for the text box.
std::vector<std::string> SayConfigurationProblems(const std::string& settingsFile,
                                                  const korvane::Clock& clock,
                                                  korvane::qzMessageLogger& logger) {
    const korvane::ConfigReport report =
        korvane::BuildConfigReport(settingsFile, korvane::SystemEnvironment(), clock);
    const std::string source = korvane::LocateFiles(settingsFile, "qzKorvane", "", ".").ProgramName;
    for (const std::string& problem : report.problems) {
        std::cerr << "korvane: configuration problem: " << problem << "\n";
        logger.WriteLogMessage(5, source, -1, "Configuration problem: " + problem);
    }
    return report.problems;
}

// The program: the manager on the event loop, headless or with the desktop's
// windows. SIGTERM, SIGINT and SIGHUP end it in order; SIGUSR1 cleans every
// watched directory now ("Clean now"), SIGUSR2 sends the status report now
// ("Email Current Status").
int Run(int argc, char** argv, const std::string& settingsFile, bool desktop) {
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
        std::cerr << "korvane: another Korvane"
                  << (lock.Holder() > 0 ? " (process " + std::to_string(lock.Holder()) + ")"
                                        : std::string())
                  << " already supervises this installation (lock " << lock.Path()
                  << "); not started\n";
        return 1;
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
    korvane::SystemClock clock;
    const double startTime = clock.EpochSeconds();
    ForwardingBox box;
    korvane::ProgramValues program(clock, box);
    if (!lock.Held()) {
        const std::string text = "Cannot take the installation lock " + lock.Path() + ": " +
                                 lock.Error() + "; a second Korvane would not be refused";
        std::cerr << "korvane: " << text << "\n";
        program.Logger.WriteLogMessage(5, "qzKorvane", -1, text);
    }
    const std::vector<std::string> problems =
        SayConfigurationProblems(settingsFile, clock, program.Logger);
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
    korvane::qzWindows windows(korvane::MakeWindowBackend());
    // Lines of the server before the log file has its name wait in the logger.
    korvane::IpServer server([&](const std::string& line) {
        program.Logger.WriteLogMessage(5, program.ProgramName, -1, line);
    });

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
        if (WaitForEndSignal(ms) && loading != nullptr) {
            loading->EndProgram();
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

    bool running = false;
    auto handle = [&](char signal) {
        if (EndsTheProgram(signal)) {
            manager.EndProgram();
        } else if (!running) {
            g_pendingTriggers.push_back(signal);
        } else if (signal == SIGUSR1) {
            manager.WatchPage().CleanAllDirectories();
        } else {
            manager.EmailCurrentStatus();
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

    const bool started = manager.StartProgram(settingsFile);
    if (ended) {
        return status;
    }
    if (!started) {
        return 1;
    }
    for (const std::string& problem : problems) {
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
    running = true;
    QTimer::singleShot(0, [&] {
        std::vector<char> pending = std::move(g_pendingTriggers);
        g_pendingTriggers.clear();
        for (char signal : pending) {
            handle(signal);
        }
    });
    int code = QCoreApplication::exec();
    return ended ? status : code;
}

// Without an option: the desktop program when a display is there.
int Desktop(int argc, char** argv, const std::vector<std::string>& args) {
    if (args.size() > 1 || (!args.empty() && args[0].rfind("-", 0) == 0)) {
        std::cerr << "korvane: at most one settings file\n" << kUsage;
        return 2;
    }
#ifdef KV_HAVE_DESKTOP
    std::string why;
    if (korvane::DesktopAvailable(why)) {
        return Run(argc, argv, args.empty() ? std::string() : args[0], true);
    }
    std::cerr << "korvane: " << why
              << "; without a display run korvane --headless [settings file]\n"
              << kUsage;
#else
    (void)argc;
    (void)argv;
    std::cerr << "korvane: the desktop program is not available in this build; "
                 "run korvane --headless or korvane --check-config\n"
              << kUsage;
#endif
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    if (!args.empty() && args[0] == "--check-config") {
        return CheckConfig({args.begin() + 1, args.end()});
    }
    if (!args.empty() && args[0] == "--headless") {
        if (args.size() > 2) {
            std::cerr << "korvane: at most one settings file\n" << kUsage;
            return 2;
        }
        return Run(argc, argv, args.size() == 2 ? args[1] : std::string(), false);
    }
    return Desktop(argc, argv, args);
}
