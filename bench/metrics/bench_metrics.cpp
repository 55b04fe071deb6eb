// The cost of the metrics listener to the main timer: an installation of 500
// modules (in two installations, as module ids stop at 255), 20 rings and 50
// watched directories runs on a fake clock, one tick a simulated second, every
// module beating on its 30 s interval (staggered, so about 17 heartbeats a
// tick). Each repetition runs a block of ticks alone and a block of ticks
// each followed by one scrape of /metrics and one of /status.json (a scrape
// each a second), in either order in turn. The whole is run twice: ticks
// back to back, where the tick alone finds its caches and branch history
// warm from the tick before, and each tick after an idle pause (10 ms by
// default), closer to the real timer, whose ticks come a second apart after
// the event loop slept. Prints, per repetition, the ratio
// of the tick's own time between scrapes to the tick alone, and of the tick
// with its scrapes to the tick alone, as "median [lowest..highest]"; then the
// median time of each answer, also of the status page (GET /).
//
//   bench_metrics [REPEATS] [TICKS] [PAUSE_US]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../ring/repeats.h"
#include "core/ipserver/FakeRemoteStatusServer.h"
#include "core/manager/Manager.h"
#include "metrics/Facts.h"
#include "metrics/HttpExchange.h"
#include "transport.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr int kModules = 500;
constexpr int kRings = 20;
constexpr int kDirectories = 50;
constexpr int kInterval = 30;
constexpr long kRingKey = 1000;
constexpr unsigned char kHeartbeat = 3;

void Write(const fs::path& file, const std::string& text) {
    std::ofstream(file) << text;
}

// Module m: id 3 + m % 250, in INST_BENCH (42) for the first 250 and in
// INST_OTHER (43) for the rest, beating on ring m % 20.
unsigned char ModuleId(int m) {
    return static_cast<unsigned char>(3 + m % 250);
}
unsigned char InstId(int m) {
    return m < 250 ? 42 : 43;
}

void MakeInstallation(const fs::path& dir) {
    const fs::path params = dir / "params";
    fs::create_directories(params);
    Write(params / "earthworm_global.d",
          "Installation INST_WILDCARD 0\nInstallation INST_BENCH 42\nInstallation INST_OTHER 43\n"
          "Module MOD_WILDCARD 0\nMessage TYPE_WILDCARD 0\nMessage TYPE_HEARTBEAT 3\n"
          "Message TYPE_RESTART 107\nMessage TYPE_KVSTATUS 150\n");
    std::string names = "Module MOD_KORVANE 2\nModule MOD_STARTSTOP 1\n";
    std::string startstop = " nRing " + std::to_string(kRings) + "\n";
    for (int r = 0; r < kRings; ++r) {
        names += "Ring RING_" + std::to_string(r) + " " + std::to_string(kRingKey + r) + "\n";
        startstop += " Ring RING_" + std::to_string(r) + " 1024\n";
    }
    startstop += " MyModuleId MOD_STARTSTOP\n HeartbeatInt 15\n";
    for (int id = 3; id < 253; ++id) {
        names += "Module MOD_" + std::to_string(id) + " " + std::to_string(id) + "\n";
    }
    for (int m = 0; m < kModules; ++m) {
        const std::string name = "mod" + std::to_string(m);
        startstop += " Process \"" + name + " " + name + ".d\"\n";
        Write(params / (name + ".d"), "MyModuleId MOD_" + std::to_string(ModuleId(m)) +
                                          "\nInstId " +
                                          (InstId(m) == 42 ? "INST_BENCH" : "INST_OTHER") +
                                          "\nHeartBeatInt " + std::to_string(kInterval) + "\n");
    }
    std::string watched;
    for (int d = 0; d < kDirectories; ++d) {
        const fs::path folder = dir / "data" / ("dir" + std::to_string(d));
        fs::create_directories(folder);
        for (const char* file : {"a.dat", "b.dat"}) {
            Write(folder / file, "0123456789");
        }
        watched += "WatchedDir=\"" + folder.string() +
                   "\",\"*.dat\", 1000000000, 0,False, 9999,False, 30,False,0,0,0,False,False,"
                   "False\n";
    }
    Write(params / "earthworm.d", names);
    Write(params / "startstop.d", startstop);
    Write(params / "bench.ini", "[Korvane]\nStartStopIniFile=startstop.d\n" + watched +
                                    "[RingControl]\nHeartbeatInterval=0\n");
}

// The heartbeats due in second `tick`: every module once in its interval.
void Beat(std::vector<SHM_INFO>& rings, int tick, double epoch) {
    for (int m = tick % kInterval; m < kModules; m += kInterval) {
        const std::string text =
            std::to_string(static_cast<long>(epoch)) + " " + std::to_string(20000 + m) + "\n";
        MSG_LOGO logo{kHeartbeat, ModuleId(m), InstId(m)};
        tport_putmsg(&rings[static_cast<size_t>(m % kRings)], &logo, static_cast<long>(text.size()),
                     text.data());
    }
}

double Since(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The request heads as the connection handling passes them on.
const std::vector<std::string> kMetricsHead = {"", "GET /metrics HTTP/1.1", "Host: ew1:16071",
                                               "Accept: text/plain"};
const std::vector<std::string> kStatusHead = {"", "GET /status.json HTTP/1.1", "Host: ew1:16071"};
const std::vector<std::string> kPageHead = {"", "GET / HTTP/1.1", "Host: ew1:16071"};

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 15;
    const int ticks = argc > 2 ? std::atoi(argv[2]) : 100;
    const int pause = argc > 3 ? std::atoi(argv[3]) : 10000;
    setenv("KV_RING_NAMESPACE", ("metricsbench" + std::to_string(getpid())).c_str(), 1);
    setenv("KV_RING_FORMAT", "own", 1);
    setenv("EW_INSTALLATION", "INST_BENCH", 1);
    const fs::path dir =
        fs::temp_directory_path() / ("korvane-metricsbench-" + std::to_string(getpid()));
    MakeInstallation(dir);
    fs::create_directories(dir / "log");
    setenv("EW_PARAMS", (dir / "params").c_str(), 1);
    setenv("EW_LOG", (dir / "log").c_str(), 1);

    std::vector<SHM_INFO> rings(kRings);
    int code = 0;
    auto cleanup = [&] {
        for (SHM_INFO& ring : rings) {
            if (ring.addr != nullptr)
                tport_destroy(&ring);
        }
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    };
    for (int r = 0; r < kRings; ++r) {
        if (tport_create(&rings[r], 1024L * 1024, kRingKey + r) != 0) {
            std::fprintf(stderr, "bench_metrics: cannot create the rings: %s\n", tport_error());
            cleanup();
            return 1;
        }
    }
    {
        korvane::FakeClock clock;
        korvane::RecordingMessageBox box, logBox;
        korvane::qzMessageLogger logger(clock, &logBox);
        logger.LetFileName("korvane", 2);
        korvane::LoggingView view(logger, "Korvane");
        korvane::ProgramValues program(clock, box);
        korvane::RingControl control(clock);
        korvane::qzWindows windows(korvane::MakeNullWindowBackend());
        korvane::FakeRemoteStatusServer server;
        korvane::Manager manager({program, control, view, windows, server, {}, {}, {}, {}});
        if (!manager.StartProgram("bench.ini") || manager.Modules().size() != kModules + 1 ||
            manager.RingTallies().size() != kRings ||
            manager.WatchedDirs().Records().size() != kDirectories) {
            std::fprintf(stderr,
                         "bench_metrics: the installation did not load (%zu modules, %zu rings, "
                         "%zu directories)\n",
                         manager.Modules().size(), manager.RingTallies().size(),
                         manager.WatchedDirs().Records().size());
            for (const auto& message : box.shown)
                std::fprintf(stderr, "  %s\n", message.text.c_str());
            cleanup();
            return 1;
        }
        // One cleaning of every directory, so that their metrics have values.
        clock.SetNow(korvane::DateTime::FromParts(2003, 3, 22, 10, 3, 0));
        manager.WatchTimerTick();
        const korvane::metrics::Identity identity{"1.0.0", "ew1", clock.EpochSeconds()};
        auto facts = [&] { return korvane::metrics::CollectFacts(manager, clock, identity); };

        int second = 0;
        size_t answered = 0;
        std::vector<double> metricsTimes, statusTimes;
        auto tick = [&] {
            clock.Advance(1);
            Beat(rings, second, clock.EpochSeconds());
            ++second;
            const auto start = Steady::now();
            manager.MainTimerTick();
            const double t = Since(start);
            if (second % 15 == 0) {
                manager.ModuleDownTick();
            }
            return t;
        };
        auto scrape = [&](const std::vector<std::string>& head, std::vector<double>& times) {
            const auto start = Steady::now();
            const std::string answer = korvane::metrics::AnswerHttpRequest(head, facts);
            times.push_back(Since(start));
            if (answer.rfind("HTTP/1.1 200 OK\r\n", 0) != 0) {
                code = 1;
            }
            answered += answer.size();
            return times.back();
        };
        // Settles the first minute's grace, so that every module has beaten.
        for (int i = 0; i < 2 * kInterval; ++i) {
            tick();
        }

        // Per repetition: the ticks of the block alone (alone), the ticks of
        // the scraped block (ticked) and those with their scrapes (loop); the
        // two blocks run in either order in turn, so that neither always
        // follows the other. Ticks either back to back, or each after an idle
        // pause, as the timer's ticks come after the event loop slept.
        struct Run {
            std::vector<double> alone, ticked, loop;
        };
        auto run = [&](int pauseMicroseconds) {
            Run r;
            auto block = [&](bool scraped) {
                double tickTime = 0, scrapes = 0;
                for (int t = 0; t < ticks; ++t) {
                    if (pauseMicroseconds > 0) {
                        usleep(static_cast<useconds_t>(pauseMicroseconds));
                    }
                    tickTime += tick();
                    if (scraped) {
                        scrapes += scrape(kMetricsHead, metricsTimes);
                        scrapes += scrape(kStatusHead, statusTimes);
                    }
                }
                if (scraped) {
                    r.ticked.push_back(tickTime);
                    r.loop.push_back(tickTime + scrapes);
                } else {
                    r.alone.push_back(tickTime);
                }
            };
            for (int rep = 0; rep < repeats; ++rep) {
                block(rep % 2 == 1);
                block(rep % 2 == 0);
            }
            return r;
        };
        const Run hot = run(0);
        const Run paused = run(pause);
        std::vector<double> pageTimes;
        for (int i = 0; i < 200; ++i) {
            scrape(kPageHead, pageTimes);
        }
        const korvane::metrics::Facts last = facts();
        size_t up = 0;
        for (const auto& m : last.modules) {
            up += m.up ? 1 : 0;
        }
        size_t cleaned = 0;
        for (const auto& d : last.directories) {
            cleaned += d.lastCleaning ? 1 : 0;
        }
        if (up != kModules + 0u || cleaned != kDirectories || code != 0) {
            std::fprintf(stderr,
                         "bench_metrics: %zu of %d modules up, %zu of %d directories cleaned%s\n",
                         up, kModules, cleaned, kDirectories,
                         code != 0 ? ", and an answer was not 200" : "");
            code = 1;
        }
        const size_t metricsBytes = korvane::metrics::AnswerHttpRequest(kMetricsHead, facts).size();
        const size_t statusBytes = korvane::metrics::AnswerHttpRequest(kStatusHead, facts).size();
        std::printf(
            "%d modules (%zu up), %d rings, %d watched directories; %d repetitions of %d "
            "ticks each way, interleaved, twice; answers of %zu bytes (/metrics) and %zu bytes "
            "(/status.json)\n",
            kModules, up, kRings, kDirectories, repeats, ticks, metricsBytes, statusBytes);
        auto report = [&](const char* what, const Run& r) {
            std::printf("%s\n", what);
            std::printf("  tick alone                     median %8.1f us\n",
                        Median(r.alone) / ticks * 1e6);
            std::printf("  tick between scrapes           median %8.1f us\n",
                        Median(r.ticked) / ticks * 1e6);
            std::printf("  tick and both scrapes          median %8.1f us\n",
                        Median(r.loop) / ticks * 1e6);
            std::printf("  ratio tick scraped / alone     %s  (target <= 1.10)\n",
                        RatioText(r.ticked, r.alone, 3).c_str());
            std::printf("  ratio tick and scrapes / alone %s\n",
                        RatioText(r.loop, r.alone, 2).c_str());
        };
        report("ticks back to back", hot);
        const std::string title = "each tick after a pause of " + std::to_string(pause) + " us";
        report(title.c_str(), paused);
        std::printf("GET /metrics                   median %8.1f us\n", Median(metricsTimes) * 1e6);
        std::printf("GET /status.json               median %8.1f us\n", Median(statusTimes) * 1e6);
        std::printf("GET / (status page)            median %8.1f us\n", Median(pageTimes) * 1e6);
        if (answered == 0) {
            code = 1;
        }
    }
    cleanup();
    return code;
}
