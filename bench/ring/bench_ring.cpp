// One writer process and one reader process carry a fixed count of messages
// through a ring, a pipe and a boost::interprocess message queue; a plain
// memcpy of the same volume is the physical reference. Prints a table and the
// ratios, side by side from one run.
//
//   bench_ring [COUNT]

#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/interprocess/ipc/message_queue.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "processors.h"
#include "repeats.h"
#include "transport.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace bip = boost::interprocess;

// Shared between the parent and its two children.
struct Shared {
    std::atomic<int> ready;
    std::atomic<bool> go;
    std::atomic<long> consumed;  // the reader's progress, for the ring's flow control
    std::atomic<long> received;
    std::atomic<long> corrupt;
    long nanos;  // reader's time from go to the last message
};

constexpr int kRepeats = 7;
Shared* g_shared = nullptr;
int g_cpu[2] = {-1, -1};  // writer's and reader's processor, -1 to leave it free

Clock::time_point g_start;  // when this process saw the go

void Fill(std::vector<char>* buf, long i) {
    std::memcpy(buf->data(), &i, sizeof i);
    (*buf)[buf->size() - 1] = static_cast<char>(i);
}

bool Check(const char* data, long i, std::size_t size) {
    long got;
    std::memcpy(&got, data, sizeof got);
    return got == i && data[size - 1] == static_cast<char>(i);
}

// A polite busy wait, as a spinning reader would use.
void Pause() {
    __builtin_ia32_pause();
}

// How long a ring reader that found nothing waits before it looks again.
// Each look reads the line the writer stores the head in, and the writer then
// waits for that line to come back before its next message can complete: a
// reader probing without pause halves the writer's rate, and far more when
// the two processors share no cache. Readers of a ring sleep when it is
// empty; this is a short version of that sleep.
constexpr auto kIdle = std::chrono::microseconds(5);

void Idle() {
    auto until = Clock::now() + kIdle;
    while (Clock::now() < until)
        Pause();
}

void WaitForGo() {
    g_shared->ready.fetch_add(1);
    while (!g_shared->go.load(std::memory_order_acquire)) {
    }
    g_start = Clock::now();
}

// Runs writer and reader in two child processes; returns the reader's time in
// seconds, or a negative value on failure.
double RunPair(const std::function<void()>& writer, const std::function<void()>& reader) {
    g_shared->ready = 0;
    g_shared->go = false;
    g_shared->consumed = 0;
    g_shared->received = 0;
    g_shared->corrupt = 0;
    pid_t w = fork();
    if (w == 0) {
        Pin(g_cpu[0]);
        writer();
        _exit(0);
    }
    pid_t r = fork();
    if (r == 0) {
        Pin(g_cpu[1]);
        reader();
        g_shared->nanos =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - g_start).count();
        _exit(0);
    }
    while (g_shared->ready.load() < 2)
        sched_yield();
    g_shared->go.store(true, std::memory_order_release);
    int sw = 0, sr = 0;
    waitpid(w, &sw, 0);
    waitpid(r, &sr, 0);
    if (sw != 0 || sr != 0 || g_shared->corrupt.load() != 0)
        return -1;
    return static_cast<double>(g_shared->nanos) / 1e9;
}

// A ring of 1024 KB, as a startstop file commonly gives it.
constexpr long kRingBytes = 1024L * 1024;

double Ring(std::size_t size, long count) {
    constexpr long kKey = 4242;
    SHM_INFO ring{};
    if (tport_create(&ring, kRingBytes, kKey) != 0) {
        std::fprintf(stderr, "bench_ring: %s\n", tport_error());
        return -1;
    }
    // The ring overwrites rather than blocks; the writer keeps within a
    // quarter of the ring of the reader so that every message is delivered.
    long window = kRingBytes / 4 / static_cast<long>(size + 24);
    auto writer = [&] {
        SHM_INFO r{};
        tport_attach(&r, kKey);
        MSG_LOGO logo{1, 2, 3};
        std::vector<char> buf(size);
        WaitForGo();
        for (long i = 0; i < count; ++i) {
            while (i - g_shared->consumed.load(std::memory_order_relaxed) >= window) {
                Pause();
            }
            Fill(&buf, i);
            tport_putmsg(&r, &logo, static_cast<long>(size), buf.data());
        }
    };
    auto reader = [&] {
        SHM_INFO r{};
        tport_attach(&r, kKey);
        MSG_LOGO any{WILD, WILD, WILD}, logo;
        std::vector<char> buf(size);
        long len;
        WaitForGo();
        for (long i = 0; i < count;) {
            int rc = tport_getmsg(&r, &any, 1, &logo, &len, buf.data(), static_cast<long>(size),
                                  nullptr);
            if (rc == GET_NONE) {
                Idle();
                continue;
            }
            if (rc != GET_OK || !Check(buf.data(), i, size))
                g_shared->corrupt.fetch_add(1);
            ++i;
            if ((i & 15) == 0)
                g_shared->consumed.store(i, std::memory_order_relaxed);
        }
    };
    double t = RunPair(writer, reader);
    tport_destroy(&ring);
    return t;
}

double Pipe(std::size_t size, long count) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    auto writer = [&] {
        close(fds[0]);
        std::vector<char> buf(size);
        WaitForGo();
        for (long i = 0; i < count; ++i) {
            Fill(&buf, i);
            for (std::size_t done = 0; done < size;) {
                ssize_t n = write(fds[1], buf.data() + done, size - done);
                if (n <= 0)
                    _exit(1);
                done += n;
            }
        }
    };
    auto reader = [&] {
        close(fds[1]);
        std::vector<char> buf(size);
        WaitForGo();
        for (long i = 0; i < count; ++i) {
            for (std::size_t done = 0; done < size;) {
                ssize_t n = read(fds[0], buf.data() + done, size - done);
                if (n <= 0)
                    _exit(1);
                done += n;
            }
            if (!Check(buf.data(), i, size))
                g_shared->corrupt.fetch_add(1);
        }
    };
    double t = RunPair(writer, reader);
    close(fds[0]);
    close(fds[1]);
    return t;
}

double Queue(std::size_t size, long count) {
    std::string name = "kvbench_mq_" + std::to_string(getpid());
    bip::message_queue::remove(name.c_str());
    bip::message_queue mq(bip::create_only, name.c_str(), 1024, size);
    auto writer = [&] {
        bip::message_queue q(bip::open_only, name.c_str());
        std::vector<char> buf(size);
        WaitForGo();
        for (long i = 0; i < count; ++i) {
            Fill(&buf, i);
            q.send(buf.data(), size, 0);
        }
    };
    auto reader = [&] {
        bip::message_queue q(bip::open_only, name.c_str());
        std::vector<char> buf(size);
        WaitForGo();
        for (long i = 0; i < count; ++i) {
            bip::message_queue::size_type got;
            unsigned prio;
            q.receive(buf.data(), size, got, prio);
            if (got != size || !Check(buf.data(), i, size))
                g_shared->corrupt.fetch_add(1);
        }
    };
    double t = RunPair(writer, reader);
    bip::message_queue::remove(name.c_str());
    return t;
}

// The same volume copied once, in one process, through an area of the
// ring's size.
double Memcpy(std::size_t size, long count) {
    std::vector<char> src(size, 'm');
    std::vector<char> dst(kRingBytes);
    std::size_t slots = dst.size() / size;
    auto start = Clock::now();
    for (long i = 0; i < count; ++i) {
        std::memcpy(dst.data() + (i % slots) * size, src.data(), size);
        asm volatile("" : : "r"(dst.data()) : "memory");
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    long count = argc > 1 ? std::atol(argv[1]) : 200000;
    if (count <= 0) {
        std::fprintf(stderr, "usage: bench_ring [COUNT]\n");
        return 2;
    }
    // Every transport runs its writer and reader on the same two processors:
    // how far apart two processors are (shared cache or not, which on a VM
    // changes as the host moves them) sways every transport, so a ratio
    // only holds when both sides ran on the same pair. BENCH_RING_CPUS=W,R
    // chooses the pair, BENCH_RING_CPUS=none leaves placement to the
    // scheduler; by default the first two processors this process may use.
    const char* cpus = std::getenv("BENCH_RING_CPUS");
    if (cpus != nullptr && std::strcmp(cpus, "none") != 0) {
        std::sscanf(cpus, "%d,%d", &g_cpu[0], &g_cpu[1]);
    } else if (cpus == nullptr) {
        FirstTwoProcessors(g_cpu);
    }
    std::string ns = "bench" + std::to_string(getpid());
    setenv("KV_RING_NAMESPACE", ns.c_str(), 1);
    setenv("KV_RING_FORMAT", "own", 1);
    void* mem =
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED)
        return 1;
    g_shared = new (mem) Shared{};

    std::printf("%ld messages per run, median of %d runs; msg/s and MB/s (1 MB = 1e6 bytes)\n",
                count, kRepeats);
    if (g_cpu[0] >= 0)
        std::printf("writers on processor %d, readers on processor %d\n", g_cpu[0], g_cpu[1]);
    std::printf("ratios: median of the runs' own ratios [lowest..highest]\n\n");
    std::printf("%6s | %10s %8s | %10s %8s | %10s %8s | %8s | %16s %16s %20s\n", "bytes",
                "ring msg/s", "MB/s", "pipe msg/s", "MB/s", "mq msg/s", "MB/s", "memcpy",
                "ring/pipe", "ring/mq", "ring/memcpy");
    int status = 0;
    for (std::size_t size : {64, 256, 1024, 4096}) {
        // Each transport runs kRepeats times, interleaved; the median counts.
        std::vector<double> runs[4];
        bool ok = RunInterleaved(kRepeats, 4, runs, [&](int i) {
            return i == 0   ? Ring(size, count)
                   : i == 1 ? Pipe(size, count)
                   : i == 2 ? Queue(size, count)
                            : Memcpy(size, count);
        });
        if (!ok) {
            std::printf("%6zu | a run failed or delivered damaged messages\n", size);
            status = 1;
            continue;
        }
        std::string ratio[3];
        for (int i = 1; i < 4; ++i)
            ratio[i - 1] = RatioText(runs[i], runs[0], i == 3 ? 3 : 2);
        double rate[4], mb[4];
        for (int i = 0; i < 4; ++i) {
            std::sort(runs[i].begin(), runs[i].end());
            rate[i] = count / runs[i][kRepeats / 2];
            mb[i] = rate[i] * size / 1e6;
        }
        std::printf("%6zu | %10.0f %8.1f | %10.0f %8.1f | %10.0f %8.1f | %8.1f | %16s %16s %20s\n",
                    size, rate[0], mb[0], rate[1], mb[1], rate[2], mb[2], mb[3], ratio[0].c_str(),
                    ratio[1].c_str(), ratio[2].c_str());
        std::fflush(stdout);
    }
    std::printf(
        "\ntargets: ring/pipe >= 4 and ring/mq >= 2 at 256 bytes; ring/memcpy >= 0.25 at 4096 "
        "bytes\n");
    return status;
}
