// The main timer's tick with 200 beating modules, once through the headless
// program's view and once through the desktop window shown on the offscreen
// platform, in the same run: every tick 200 heartbeats wait on the ring and
// both managers take them. Each tick is timed alone and with the event
// processing that follows it (where the window repaints its clock). Prints
// the medians and means and the ratios desktop over headless.
//
//   bench_desktop_tick [TICKS]
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "core/ipserver/FakeRemoteStatusServer.h"
#include "core/manager/Manager.h"
#include "desktop/MainWindow.h"
#include "transport.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// Ids start at 10, so 200 modules reach 209 and still fit the unsigned char of a logo; more than
// 246 would not.
constexpr int kModules = 200;
// Has to equal the number in the BEAT_RING row MakeInstallation writes, because main creates the
// ring by this key while the managers are given only the files.
constexpr long kRingKey = 1000;
constexpr unsigned char kInst = 42;
constexpr unsigned char kHeartbeat = 3;

void Write(const fs::path& file, const std::string& text) {
    std::ofstream(file) << text;
}

// One set of files serves both managers, so they start from the same modules and ring and differ
// only in their view.
void MakeInstallation(const fs::path& params) {
    fs::create_directories(params);
    Write(params / "earthworm_global.d",
          "Installation INST_WILDCARD 0\nInstallation INST_BENCH 42\nModule MOD_WILDCARD 0\n"
          "Message TYPE_WILDCARD 0\nMessage TYPE_HEARTBEAT 3\nMessage TYPE_RESTART 107\n"
          "Message TYPE_KVSTATUS 150\n");
    std::string names = "Module MOD_KORVANE 2\nModule MOD_STARTSTOP 1\nRing BEAT_RING 1000\n";
    std::string startstop = " nRing 1\n Ring BEAT_RING 4096\n MyModuleId MOD_STARTSTOP\n";
    startstop += " HeartbeatInt 15\n";
    for (int m = 0; m < kModules; ++m) {
        std::string id = std::to_string(10 + m);
        names += "Module MOD_" + id + " " + id + "\n";
        startstop += " Process \"mod" + id + " mod" + id + ".d\"\n";
        Write(params / ("mod" + id + ".d"), "MyModuleId MOD_" + id + "\nHeartBeatInt 30\n");
    }
    Write(params / "earthworm.d", names);
    Write(params / "startstop.d", startstop);
    Write(params / "bench.ini",
          "[Korvane]\nStartStopIniFile=startstop.d\n[RingControl]\nHeartbeatInterval=0\n");
}

// One heartbeat from every module.
void Beat(SHM_INFO& ring) {
    for (int m = 0; m < kModules; ++m) {
        const auto mod = static_cast<unsigned char>(10 + m);
        // The process id in the text counts from 20000 by index while the logo carries 10 + m:
        // module 10 reports 20000, module 209 reports 20199. The text stays the same from tick to
        // tick.
        const std::string text = "1066824000 " + std::to_string(20000 + m) + "\n";
        MSG_LOGO logo{kHeartbeat, mod, kInst};
        tport_putmsg(&ring, &logo, static_cast<long>(text.size()), text.data());
    }
}

// One manager with its own program values, ring control and view.
struct Program {
    // The clock and the view come from outside: both programs share one clock, and the view is the
    // one thing that differs between them.
    Program(korvane::FakeClock& clock, korvane::ManagerView& view)
        : program(clock, box),
          control(clock),
          windows(korvane::MakeNullWindowBackend()),
          manager({program, control, view, windows, server, {}, {}, {}, {}}) {}

    // Members are built in the order declared here, whatever the initialiser list says. The
    // manager stays last because it is handed the others, and so it is also destroyed first.
    korvane::RecordingMessageBox box;
    korvane::ProgramValues program;
    korvane::RingControl control;
    korvane::qzWindows windows;
    korvane::FakeRemoteStatusServer server;
    korvane::Manager manager;
};

// Both values are in seconds; the report turns them into microseconds.
struct Figures {
    double median;
    double mean;
};

// Takes its own copy, since sorting would otherwise disturb the caller's times. The vector must
// not be empty. With an even count the median is the upper of the two middle values, index 1000 of
// 2000.
Figures Of(std::vector<double> ticks) {
    std::sort(ticks.begin(), ticks.end());
    return {ticks[ticks.size() / 2],
            std::accumulate(ticks.begin(), ticks.end(), 0.0) / static_cast<double>(ticks.size())};
}

}  // namespace

int main(int argc, char** argv) {
    const int ticks = argc > 1 ? std::atoi(argv[1]) : 2000;
    // Has to happen before QApplication is constructed, which is when Qt picks its platform
    // plugin. A platform already set in the environment is kept, so the window can also be timed
    // on a real display.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // The process id in the namespace lets the fixed key 1000 serve several runs at once. It is
    // set before tport_create so that the ring is made under it.
    setenv("KV_RING_NAMESPACE", ("deskbench" + std::to_string(getpid())).c_str(), 1);
    setenv("KV_RING_FORMAT", "own", 1);
    setenv("EW_INSTALLATION", "INST_BENCH", 1);
    const fs::path dir =
        fs::temp_directory_path() / ("korvane-deskbench-" + std::to_string(getpid()));
    MakeInstallation(dir / "params");
    fs::create_directories(dir / "log");
    setenv("EW_PARAMS", (dir / "params").c_str(), 1);
    setenv("EW_LOG", (dir / "log").c_str(), 1);

    SHM_INFO ring{};
    if (tport_create(&ring, 4L * 1024 * 1024, kRingKey) != 0) {
        std::fprintf(stderr, "bench_desktop_tick: cannot create the ring: %s\n", tport_error());
        return 1;
    }
    int code = 0;
    {
        // The application comes first because Qt allows no widget before it. The enclosing block
        // makes the window and both managers go away before the ring and the files are removed
        // below.
        QApplication app(argc, argv);
        // Time moves only when the loop advances this clock, so both managers see the same second
        // however long a tick takes.
        korvane::FakeClock clock;
        korvane::RecordingMessageBox logBox;
        korvane::qzMessageLogger logger(clock, &logBox);
        korvane::LoggingView headlessView(logger, "Korvane");
        korvane::MainWindow window;
        Program headless(clock, headlessView);
        Program desktop(clock, window);
        // The window and the manager need each other: the manager takes the window as its view
        // when built, so the window learns of the manager only afterwards.
        window.Bind(desktop.manager);
        if (!headless.manager.StartProgram("bench.ini") ||
            !desktop.manager.StartProgram("bench.ini") ||
            desktop.manager.Modules().size() != kModules + 1) {
            std::fprintf(stderr, "bench_desktop_tick: the installation did not load\n");
            return 1;
        }
        window.resize(1280, 800);
        // Handles the events left by starting and resizing, so that the first timed tick does not
        // pay for them.
        QApplication::processEvents();

        struct Times {
            std::vector<double> tick, withEvents;
        };
        // Times one tick with three clock readings. The second figure runs from the same start, so
        // it includes the tick: 40 us of tick and 100 us of events give 40 and 140. Events are
        // processed for the headless program too, which puts the cost of the bare call on both
        // sides.
        auto tick = [&](Program& p, Times& times) {
            const auto start = Steady::now();
            p.manager.MainTimerTick();
            const auto ticked = Steady::now();
            QApplication::processEvents();
            const auto end = Steady::now();
            times.tick.push_back(std::chrono::duration<double>(ticked - start).count());
            times.withEvents.push_back(std::chrono::duration<double>(end - start).count());
        };
        Times headlessTimes, desktopTimes;
        for (int i = 0; i < ticks; ++i) {
            clock.Advance(1);
            // The heartbeats are put before the timing starts, and once for both programs, since
            // each manager reads the ring on its own.
            Beat(ring);
            // Either order in turn, so that neither always finds a warm cache.
            if (i % 2 == 0) {
                tick(headless, headlessTimes);
                tick(desktop, desktopTimes);
            } else {
                tick(desktop, desktopTimes);
                tick(headless, headlessTimes);
            }
            // Runs after ticks 15, 30 and so on, 133 times in the default 2000. It lies outside
            // the tick lambda, so neither program's tick time includes the call itself.
            if (i % 15 == 14) {
                headless.manager.ModuleDownTick();
                desktop.manager.ModuleDownTick();
            }
        }
        for (Program* p : {&headless, &desktop}) {
            for (const auto& module : p->manager.Modules()) {
                // Ids below 10 are left out because Beat sends nothing for them. Any other module
                // not running means its heartbeats were not taken, so the ticks did less work than
                // claimed; the figures are still printed, but the exit code becomes 1.
                if (module->GeneralProps.ModuleId >= 10 && !module->GeneralProps.IsRunning()) {
                    std::fprintf(stderr, "bench_desktop_tick: a module was not credited\n");
                    code = 1;
                }
            }
        }
        std::printf("%d ticks, %d modules beating every tick, window %dx%d on %s\n", ticks,
                    kModules, window.width(), window.height(),
                    QApplication::platformName().toStdString().c_str());
        auto report = [](const char* what, const std::vector<double>& headlessTicks,
                         const std::vector<double>& desktopTicks) {
            // Each ratio divides like by like, median by median and mean by mean. A mean well
            // above its median points to a few slow ticks.
            const Figures h = Of(headlessTicks), d = Of(desktopTicks);
            std::printf("%s\n", what);
            std::printf("  headless  median %8.1f us  mean %8.1f us\n", h.median * 1e6,
                        h.mean * 1e6);
            std::printf("  desktop   median %8.1f us  mean %8.1f us\n", d.median * 1e6,
                        d.mean * 1e6);
            std::printf("  ratio desktop / headless  median %.2f  mean %.2f\n", d.median / h.median,
                        d.mean / h.mean);
        };
        report("main timer tick", headlessTimes.tick, desktopTimes.tick);
        report("tick and the event processing after it", headlessTimes.withEvents,
               desktopTimes.withEvents);
    }
    tport_destroy(&ring);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return code;
}
