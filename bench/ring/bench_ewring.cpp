// The Earthworm ring format beside the project's own format and beside
// Earthworm's own transport library: one writer process and one reader
// process carry a fixed count of messages through a ring of 1 MB, at 256 and
// 4096 bytes, on two processors that share a cache and on two that do not.
// Prints messages per second and, per repetition, the ratios.
//
//   bench_ewring [COUNT]
#include <fcntl.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_control.h"
#include "ewconfig.h"
#include "processors.h"
#include "repeats.h"
#include "transport.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRepeats = 5;
constexpr long kRingBytes = 1024L * 1024;
BenchControl* g_control = nullptr;
std::string g_control_name;
long g_key = 0;
int g_cpu[2] = {-1, -1};  // writer's and reader's processor, -1 to leave it free

template <typename T>
std::atomic_ref<T> At(T& field) {
    return std::atomic_ref<T>(field);
}

void WaitForGo() {
    At(g_control->ready).fetch_add(1);
    while (At(g_control->go).load(std::memory_order_acquire) == 0) {
    }
}

void Idle() {
    auto until = Clock::now() + std::chrono::microseconds(5);
    while (Clock::now() < until)
        __builtin_ia32_pause();
}

// Our library's writer or reader, in a child process.
void OurSide(bool writer, std::size_t size, long count) {
    SHM_INFO r{};
    if (tport_attach(&r, g_key) != 0)
        _exit(1);
    std::vector<char> buf(size);
    TPORT_INFO info{};
    tport_info(&r, &info);
    long window = info.nbytes / 4 / static_cast<long>(size + 24);
    MSG_LOGO logo{1, 2, 3};
    if (writer) {
        WaitForGo();
        for (long i = 0; i < count; ++i) {
            while (i - At(g_control->consumed).load(std::memory_order_relaxed) >= window)
                __builtin_ia32_pause();
            std::memcpy(buf.data(), &i, sizeof i);
            buf[size - 1] = static_cast<char>(i);
            tport_putmsg(&r, &logo, static_cast<long>(size), buf.data());
        }
    } else {
        MSG_LOGO any{WILD, WILD, WILD}, got;
        long length = 0;
        WaitForGo();
        auto start = Clock::now();
        for (long i = 0; i < count;) {
            int rc = tport_getmsg(&r, &any, 1, &got, &length, buf.data(), static_cast<long>(size),
                                  nullptr);
            if (rc == GET_NONE) {
                Idle();
                continue;
            }
            long v;
            std::memcpy(&v, buf.data(), sizeof v);
            if (rc != GET_OK || v != i || buf[size - 1] != static_cast<char>(i))
                At(g_control->corrupt).fetch_add(1);
            ++i;
            if ((i & 15) == 0)
                At(g_control->consumed).store(i, std::memory_order_relaxed);
        }
        g_control->nanos =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    }
    tport_detach(&r);
    _exit(0);
}

enum class Side { kOwn, kOurEarthworm, kPeer };

// One run: the reader's time in seconds, negative on failure.
double Run(Side side, std::size_t size, long count) {
    setenv("KV_RING_FORMAT", side == Side::kOwn ? "own" : "earthworm", 1);
    SHM_INFO ring{};
    if (tport_create(&ring, kRingBytes, g_key) != 0) {
        std::fprintf(stderr, "bench_ewring: %s\n", tport_error());
        return -1;
    }
    *g_control = BenchControl{};
    pid_t pids[2];
    for (int i = 0; i < 2; ++i) {
        bool writer = i == 0;
        pids[i] = fork();
        if (pids[i] == 0) {
            Pin(g_cpu[i]);  // kept across exec
            if (side == Side::kPeer) {
                std::string key = std::to_string(g_key), sz = std::to_string(size),
                            n = std::to_string(count);
                execl(EW_PEER_BENCH, EW_PEER_BENCH, writer ? "writer" : "reader", key.c_str(),
                      sz.c_str(), n.c_str(), g_control_name.c_str(), nullptr);
                _exit(127);
            }
            OurSide(writer, size, count);
        }
        if (pids[i] < 0)
            return -1;
    }
    while (At(g_control->ready).load() < 2) {
        int status;
        if (waitpid(-1, &status, WNOHANG) > 0)
            return -1;  // a side ended before the go
    }
    At(g_control->go).store(1, std::memory_order_release);
    bool ok = true;
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    tport_destroy(&ring);
    if (!ok || g_control->corrupt != 0)
        return -1;
    return static_cast<double>(g_control->nanos) / 1e9;
}

// A ring key no other process uses, checked by creating it exclusively.
long FreeKey() {
    for (long key = 20000 + getpid() % 10000;; ++key) {
        int id = shmget(static_cast<key_t>(key), 1, IPC_CREAT | IPC_EXCL | 0600);
        if (id >= 0) {
            shmctl(id, IPC_RMID, nullptr);
            return key;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    long count = argc > 1 ? std::atol(argv[1]) : 200000;
    if (count <= 0) {
        std::fprintf(stderr, "usage: bench_ewring [COUNT]\n");
        return 2;
    }
    g_key = FreeKey();
    FirstTwoProcessors(g_cpu);  // as bench_ring does
    // A namespace for the own format, and a flag ring that does not exist.
    setenv("KV_RING_NAMESPACE", ("bench" + std::to_string(getpid())).c_str(), 1);
    namespace fs = std::filesystem;
    fs::path params = fs::temp_directory_path() / ("kvbench-ew-" + std::to_string(getpid()));
    fs::create_directories(params);
    std::ofstream(params / "earthworm.d") << "Ring FLAG_RING " << g_key + 1 << "\n";
    setenv("EW_PARAMS", params.c_str(), 1);
    setenv("EW_PEER_FLAG_RING_KEY", std::to_string(g_key + 1).c_str(), 1);
    ReloadNameFiles();

    g_control_name = "/kvbench_ctl_" + std::to_string(getpid());
    int fd = shm_open(g_control_name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 || ftruncate(fd, sizeof(BenchControl)) != 0)
        return 1;
    void* mem = mmap(nullptr, sizeof(BenchControl), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (mem == MAP_FAILED)
        return 1;
    g_control = static_cast<BenchControl*>(mem);

    // Two placements: the first two processors, which often share a cache,
    // and the first and the last, which on larger machines often do not (a
    // writer's stores then take cache lines from a reader on another die).
    // Virtual machines move their processors, so the cache line round trip
    // between the pair is measured before every run and shown (median).
    std::vector<std::array<int, 2>> pairs;
    if (g_cpu[0] >= 0)
        pairs.push_back({g_cpu[0], g_cpu[1]});
    int last[2];
    if (FirstAndLastProcessors(last))
        pairs.push_back({last[0], last[1]});
    if (pairs.empty())
        pairs.push_back({-1, -1});

    std::printf("%ld messages per run, median of %d runs, msg/s; ring of 1 MB\n", count, kRepeats);
    std::printf("cpus: the writer's and the reader's processor, and the cache line round trip\n");
    std::printf("ratios: median of the runs' own ratios [lowest..highest]\n\n");
    std::printf("%12s %6s | %12s %12s %12s | %22s %22s\n", "cpus", "bytes", "own", "earthworm",
                "peer lib", "earthworm/peer", "earthworm/own");
    int status = 0;
    for (const std::array<int, 2>& pair : pairs) {
        g_cpu[0] = pair[0];
        g_cpu[1] = pair[1];
        for (std::size_t size : {256, 4096}) {
            std::vector<double> runs[3];
            std::vector<double> trips;
            const Side sides[3] = {Side::kOwn, Side::kOurEarthworm, Side::kPeer};
            const bool ok = RunInterleaved(kRepeats, 3, runs, [&](int i) {
                if (pair[0] >= 0)
                    trips.push_back(RoundTripNanos(pair[0], pair[1]));
                return Run(sides[i], size, count);
            });
            char cpus[40] = "free";
            if (pair[0] >= 0) {
                std::sort(trips.begin(), trips.end());
                std::snprintf(cpus, sizeof cpus, "%d,%d %4.0fns", pair[0], pair[1],
                              trips[trips.size() / 2]);
            }
            if (!ok) {
                std::printf("%12s %6zu | a run failed or delivered damaged messages\n", cpus, size);
                status = 1;
                continue;
            }
            // Rate ratios: the other's time over ours.
            std::string ratio[2] = {RatioText(runs[2], runs[1], 2), RatioText(runs[0], runs[1], 2)};
            double rate[3];
            for (int i = 0; i < 3; ++i) {
                std::sort(runs[i].begin(), runs[i].end());
                rate[i] = count / runs[i][kRepeats / 2];
            }
            std::printf("%12s %6zu | %12.0f %12.0f %12.0f | %22s %22s\n", cpus, size, rate[0],
                        rate[1], rate[2], ratio[0].c_str(), ratio[1].c_str());
            std::fflush(stdout);
        }
    }
    std::printf(
        "\ntarget: earthworm/peer >= 1 (our Earthworm-format writer and reader at least "
        "as fast as Earthworm's library)\n");
    shm_unlink(g_control_name.c_str());
    fs::remove_all(params);
    return status;
}
