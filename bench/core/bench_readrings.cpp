// One pass of the manager's ring loop over a million waiting messages on
// three rings, credited to 100 module records, beside a bare tport_getmsg
// loop over the same messages in the same run, in each ring format. Prints
// both rates and the ratio (the pass over the bare loop).
//
//   bench_readrings [MESSAGES]
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/ipserver/FakeRemoteStatusServer.h"
#include "core/manager/Manager.h"
#include "ewconfig.h"
#include "transport.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// The ring count is repeated as "nRing 3" in MakeInstallation, so the two change together.
constexpr int kRings = 3;
constexpr int kModules = 100;
// All messages of a repeat are put before a reader starts, so each ring has to hold its third of
// them at once. With the default million that is about 333,334 messages a ring, or roughly 150
// bytes for each, header included.
constexpr long kRingBytes = 48L * 1024 * 1024;
// An odd count gives a true median: bare[5 / 2] is the third of five sorted times.
constexpr int kRepeats = 5;
// These three numbers have to agree with the INST_BENCH, TYPE_HEARTBEAT and TYPE_PICK_SCNL rows
// MakeInstallation writes, since Fill stamps them on the messages directly instead of looking the
// names up.
constexpr unsigned char kInst = 42;
constexpr unsigned char kHeartbeat = 3;
constexpr unsigned char kPick = 8;

void Write(const fs::path& file, const std::string& text) {
    std::ofstream(file) << text;
}

// The scratch installation: three rings from key `base` on, STARTSTOP and 100
// modules, the flag ring key after the rings.
void MakeInstallation(const fs::path& params, long base) {
    fs::create_directories(params);
    Write(params / "earthworm_global.d",
          "Installation INST_WILDCARD 0\nInstallation INST_BENCH 42\nModule MOD_WILDCARD 0\n"
          "Message TYPE_WILDCARD 0\nMessage TYPE_HEARTBEAT 3\nMessage TYPE_PICK_SCNL 8\n"
          "Message TYPE_RESTART 107\nMessage TYPE_KVSTATUS 150\n");
    std::string names = "Module MOD_KORVANE 2\nModule MOD_STARTSTOP 1\n";
    std::string startstop = " nRing 3\n";
    for (int r = 0; r < kRings; ++r) {
        names += "Ring RING_" + std::to_string(r) + " " + std::to_string(base + r) + "\n";
        startstop += " Ring RING_" + std::to_string(r) + " 49152\n";
    }
    startstop += " MyModuleId MOD_STARTSTOP\n HeartbeatInt 15\n";
    // Module ids run from 10 to 109, clear of MOD_STARTSTOP (1) and MOD_KORVANE (2) and small
    // enough for the unsigned char in a logo. Fill counts through the same range.
    for (int m = 0; m < kModules; ++m) {
        std::string id = std::to_string(10 + m);
        names += "Module MOD_" + id + " " + id + "\n";
        startstop += " Process \"mod" + id + " mod" + id + ".d\"\n";
        Write(params / ("mod" + id + ".d"), "MyModuleId MOD_" + id + "\nHeartBeatInt 30\n");
    }
    // The flag ring takes the key after the last message ring, base + 3, which is why FreeKeys
    // looks for kRings + 1 keys in a row.
    names += "Ring FLAG_RING " + std::to_string(base + kRings) + "\n";
    Write(params / "earthworm.d", names);
    Write(params / "startstop.d", startstop);
    Write(params / "bench.ini",
          "[Korvane]\nStartStopIniFile=startstop.d\n[RingControl]\nHeartbeatInterval=0\n");
}

// Puts `count` messages spread over the rings: heartbeats and picks from the
// 100 modules in turn.
void Fill(std::vector<SHM_INFO>& rings, long count) {
    const std::string pick = "ABC BHZ NC -- 20031022120000.00 P 1 U";
    for (long i = 0; i < count; ++i) {
        SHM_INFO& ring = rings[static_cast<size_t>(i % kRings)];
        // Three consecutive messages, one for each ring, share a module: i = 0 to 2 belong to
        // module 10, i = 3 to 5 to module 11, and i = 297 to 299 to module 109.
        const auto mod = static_cast<unsigned char>(10 + (i / kRings) % kModules);
        // The kind flips after each full round of modules over the rings, that is every 300
        // messages: i = 0 to 299 are heartbeats, 300 to 599 picks. So each module puts both kinds
        // on each ring.
        const bool beat = (i / kRings / kModules) % 2 == 0;
        std::string text = beat ? "1066824000 " + std::to_string(20000 + mod) + "\n" : pick;
        MSG_LOGO logo{beat ? kHeartbeat : kPick, mod, kInst};
        tport_putmsg(&ring, &logo, static_cast<long>(text.size()), text.data());
    }
}

// Drains the readers one after another and returns how many messages came out. Any status but
// GET_NONE counts as a message, so RunFormat compares the total with the number it put. The copy
// into the buffer is part of the measured cost.
long BareLoop(std::vector<SHM_INFO>& readers) {
    // Zero is the wildcard in all three logo fields, matching the WILDCARD rows of the
    // installation, so one logo takes heartbeats and picks alike.
    MSG_LOGO any{0, 0, 0};
    MSG_LOGO logo{};
    std::vector<char> buffer(65536);
    long taken = 0;
    for (SHM_INFO& ring : readers) {
        long length = 0;
        unsigned char seq = 0;
        while (tport_getmsg(&ring, &any, 1, &logo, &length, buffer.data(),
                            static_cast<long>(buffer.size()), &seq) != GET_NONE) {
            ++taken;
        }
    }
    return taken;
}

double Seconds(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

}  // namespace

// Keys from which kRings + 1 System V keys are free (checked by creating
// each exclusively); the own format's namespace keeps 1000 apart.
long FreeKeys(bool earthworm) {
    // A fixed base is enough here because main puts the process id into KV_RING_NAMESPACE.
    if (!earthworm)
        return 1000;
    // Starting at 20000 plus a part of the process id (20000 to 24999) makes runs side by side
    // likely to probe different keys. Each step moves a whole group on: 20000 to 20003, then 20004
    // to 20007.
    for (long base = 20000 + getpid() % 5000;; base += kRings + 1) {
        bool free = true;
        for (long k = base; k <= base + kRings && free; ++k) {
            // IPC_EXCL makes shmget fail when the key already has a segment, so success means it
            // was free. The one-byte probe is removed at once to leave the key for tport_create.
            int id = shmget(static_cast<key_t>(k), 1, IPC_CREAT | IPC_EXCL | 0600);
            free = id >= 0;
            if (free)
                shmctl(id, IPC_RMID, nullptr);
        }
        if (free)
            return base;
    }
}

int RunFormat(const char* format, long messages) {
    setenv("KV_RING_FORMAT", format, 1);
    const bool earthworm = std::string(format) == "earthworm";
    const long base = FreeKeys(earthworm);
    const fs::path dir =
        fs::temp_directory_path() / ("korvane-bench-" + std::to_string(getpid()) + "-" + format);
    MakeInstallation(dir / "params", base);
    fs::create_directories(dir / "log");
    setenv("EW_PARAMS", (dir / "params").c_str(), 1);
    setenv("EW_LOG", (dir / "log").c_str(), 1);
    // Comes after EW_PARAMS is set, because each format has its own directory and may have other
    // ring keys in its earthworm.d.
    ReloadNameFiles();

    // Writers and readers are separate attachments. Value initialisation leaves addr null in rings
    // not yet created, which is how cleanup knows what there is to destroy after a failure
    // halfway.
    std::vector<SHM_INFO> rings(kRings), readers(kRings);
    // System V rings outlive the process: every way out removes them.
    auto cleanup = [&] {
        for (int r = 0; r < kRings; ++r) {
            tport_detach(&readers[r]);
            if (rings[r].addr != nullptr)
                tport_destroy(&rings[r]);
        }
        // The error_code overload keeps a failed removal from throwing and so from hiding the
        // result of the run.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    };
    for (int r = 0; r < kRings; ++r) {
        // The attach is tried only once the create has succeeded, as the ring has to exist first.
        if (tport_create(&rings[r], kRingBytes, base + r) != 0 ||
            tport_attach(&readers[r], base + r) != 0) {
            std::fprintf(stderr, "bench_readrings: cannot create the rings: %s\n", tport_error());
            cleanup();
            return 1;
        }
    }

    korvane::SystemClock clock;
    korvane::RecordingMessageBox box;
    korvane::ProgramValues program(clock, box);
    korvane::RingControl control(clock);
    korvane::RecordingView view;
    korvane::qzWindows windows(korvane::MakeNullWindowBackend());
    korvane::FakeRemoteStatusServer server;
    // The manager is declared after the objects it is given, so it is destroyed before them.
    korvane::Manager manager({program, control, view, windows, server, {}, {}, {}, {}});
    // The count is the 100 Process entries plus one for STARTSTOP. A shorter list would make the
    // pass look cheaper than it is.
    if (!manager.StartProgram("bench.ini") || manager.Modules().size() != kModules + 1) {
        std::fprintf(stderr, "bench_readrings: the installation did not load\n");
        cleanup();
        return 1;
    }

    std::vector<double> bare, pass;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        // Moves the bare readers past anything still waiting, so that the loop below finds only
        // what Fill puts and its count can be held against messages exactly.
        for (SHM_INFO& reader : readers) {
            tport_flush(&reader);
        }
        Fill(rings, messages);
        auto start = Steady::now();
        long taken = BareLoop(readers);
        bare.push_back(Seconds(start));
        // The pass reads the same messages again: the bare loop moved only its own readers on and
        // took nothing from the ring.
        start = Steady::now();
        manager.ReadRings();
        pass.push_back(Seconds(start));
        long tallied = 0;
        for (const korvane::RingProps& tally : manager.RingTallies()) {
            tallied += tally.RunningMessageTotal;
        }
        // The running totals add up over passes, so they go back to zero here, outside the timed
        // part. Otherwise the second repeat would tally twice the messages and fail the check.
        for (korvane::RingProps& tally : manager.RingTallies()) {
            tally.RunningMessageTotal = 0;
            tally.RunningByteTotal = 0;
        }
        // A time counts only if both sides read every message; a lost or extra one ends the run
        // without printing figures.
        if (taken != messages || tallied != messages) {
            std::fprintf(stderr, "bench_readrings: read %ld bare and %ld in the pass of %ld\n",
                         taken, tallied, messages);
            cleanup();
            return 1;
        }
    }
    std::sort(bare.begin(), bare.end());
    std::sort(pass.begin(), pass.end());
    const double b = bare[kRepeats / 2], p = pass[kRepeats / 2];
    std::printf("%s format: messages %ld on %d rings, %d module records, median of %d runs\n",
                format, messages, kRings, kModules, kRepeats);
    std::printf("bare tport_getmsg loop  %8.3f s  %12.0f msg/s\n", b, messages / b);
    std::printf("ReadRings pass          %8.3f s  %12.0f msg/s\n", p, messages / p);
    std::printf("ratio pass / bare       %8.2f\n", p / b);

    cleanup();
    return 0;
}

int main(int argc, char** argv) {
    const long messages = argc > 1 ? std::atol(argv[1]) : 1000000;
    const std::string ns = "bench" + std::to_string(getpid());
    setenv("KV_RING_NAMESPACE", ns.c_str(), 1);
    setenv("EW_INSTALLATION", "INST_BENCH", 1);
    for (const char* format : {"own", "earthworm"}) {
        // The first format that fails ends the program with its code, and the next one is not run.
        if (int rc = RunFormat(format, messages); rc != 0)
            return rc;
        std::printf("\n");
    }
    return 0;
}
