#include "desktop/DesktopProgram.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "core/ipserver/IpServer.h"
#include "core/manager/Manager.h"
#include "desktop/IpServerSettingsWindow.h"
#include "desktop/MainWindow.h"
#include "desktop/QtMessageBox.h"
#include "desktop/RingDialogWindows.h"

// Last: its macros (None, Bool, Status) would change the names above.
#include <X11/Xlib.h>

namespace korvane {

namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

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

}  // namespace

bool DesktopAvailable(std::string& why) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && *platform != '\0') {
        return true;
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        why = "no display (DISPLAY is not set)";
        return false;
    }
    Display* x = XOpenDisplay(display);
    if (x == nullptr) {
        why = std::string("cannot open the display ") + display;
        return false;
    }
    XCloseDisplay(x);
    return true;
}

int RunDesktop(int argc, char** argv, const std::string& settingsFile) {
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::cerr << "korvane: cannot create the signal pipe\n";
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    SystemClock clock;
    QtMessageBox box;
    ProgramValues program(clock, box);
    MainWindow window;
    box.SetParent(&window);
    RingDialogWindows dialogs;
    RingControl control(clock, &dialogs);
    qzWindows windows(MakeWindowBackend());
    // The server starts before the log file has its name; what it says until
    // then is written once the name is known.
    std::vector<std::pair<DateTime, std::string>> early;
    IpServer server([&](const std::string& line) {
        if (program.Logger.Filename().empty()) {
            early.emplace_back(clock.Now(), line);
        } else {
            program.Logger.WriteLogMessage(5, program.ProgramName, -1, line);
        }
    });
    server.SetSettingsWindow(IpServerSettingsWindow::Opener());

    std::vector<std::unique_ptr<Periodic>> timers;
    bool ended = false;
    int status = 0;
    ManagerServices services{program, control, window, windows, server, {}, {}, {}, {}};
    services.watch.yield = [] { QApplication::processEvents(); };
    services.sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    services.exit = [&](int code) {
        ended = true;
        status = code;
        for (auto& timer : timers) {
            timer->Stop();
        }
        QApplication::exit(code);
    };
    Manager manager(std::move(services));
    window.Bind(manager);

    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char buffer[16];
        while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        manager.EndProgram();
    });

    const bool started = manager.StartProgram(settingsFile);
    for (const auto& [time, line] : early) {
        program.Logger.WriteLogMessage(5, time, program.ProgramName, -1, line);
    }
    if (!started || ended) {
        return status == 0 ? 1 : status;
    }
    box.SetProgramName(program.ProgramName);
    auto add = [&](int ms, std::function<bool()> handler) {
        timers.push_back(std::make_unique<Periodic>(ms, std::move(handler)));
    };
    auto unlessEnded = [&](std::function<bool()> handler) {
        return [&ended, handler = std::move(handler)] { return !ended && handler(); };
    };
    add(1000, unlessEnded([&] { return manager.MainTimerTick(); }));
    add(1000, unlessEnded([&] {
            control.Tick();
            return true;
        }));
    add(60000, unlessEnded([&] { return manager.DelayedStartTick(); }));
    add(60000, unlessEnded([&] { return manager.DailyReportTick(); }));
    add(15000, unlessEnded([&] { return manager.ModuleDownTick(); }));
    add(60000, unlessEnded([&] { return manager.WatchTimerTick(); }));
    const int code = app.exec();
    return ended ? status : code;
}

}  // namespace korvane
