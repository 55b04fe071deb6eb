// Where the ring benchmarks run their writer and reader: the same two
// processors for every transport, since how far apart two processors are
// sways every transport, and a ratio only holds when both sides ran on the
// same pair.
#pragma once

#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

// The processors this process may use, in increasing order.
inline std::vector<int> AllowedProcessors() {
    std::vector<int> cpus;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (CPU_ISSET(c, &set))
                cpus.push_back(c);
        }
    }
    return cpus;
}

// The first two processors this process may use into cpu[0] and cpu[1];
// both -1 (placement left to the scheduler) when there are fewer.
inline void FirstTwoProcessors(int cpu[2]) {
    const std::vector<int> cpus = AllowedProcessors();
    cpu[0] = cpus.size() >= 2 ? cpus[0] : -1;
    cpu[1] = cpus.size() >= 2 ? cpus[1] : -1;
}

// The first and the last processor this process may use, or false when there
// are fewer than three (the pair would be FirstTwoProcessors' again).
inline bool FirstAndLastProcessors(int cpu[2]) {
    const std::vector<int> cpus = AllowedProcessors();
    if (cpus.size() < 3)
        return false;
    cpu[0] = cpus.front();
    cpu[1] = cpus.back();
    return true;
}

// Keeps the calling thread (in a single-threaded process: the process and
// what it execs) on the processor; -1 leaves it free. False when it cannot.
inline bool Pin(int cpu) {
    if (cpu < 0)
        return true;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

// Nanoseconds for one cache line to go from processor a to b and back,
// measured by two threads passing a counter; negative when a thread cannot
// be placed. The calling thread keeps its own placement.
inline double RoundTripNanos(int a, int b) {
    alignas(64) std::atomic<long> turn{0};
    constexpr long kTrips = 20000;
    std::atomic<bool> placed{true};
    std::thread other([&] {
        placed = Pin(b) && placed;
        for (long i = 1; i < 2 * kTrips; i += 2) {
            while (turn.load(std::memory_order_acquire) != i) {
            }
            turn.store(i + 1, std::memory_order_release);
        }
    });
    double nanos = -1;
    std::thread self([&] {
        placed = Pin(a) && placed;
        auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < 2 * kTrips; i += 2) {
            turn.store(i + 1, std::memory_order_release);
            while (turn.load(std::memory_order_acquire) != i + 2) {
            }
        }
        nanos = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                    .count() /
                kTrips;
    });
    self.join();
    other.join();
    return placed ? nanos : -1;
}
