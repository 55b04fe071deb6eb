// Where the ring benchmarks run their writer and reader: the same two
// processors for every transport, since how far apart two processors are
// sways every transport, and a ratio only holds when both sides ran on the
// same pair.
#pragma once

#include <sched.h>

// The first two processors this process may use into cpu[0] and cpu[1];
// both -1 (placement left to the scheduler) when there are fewer.
inline void FirstTwoProcessors(int cpu[2]) {
    cpu[0] = cpu[1] = -1;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return;
    for (int c = 0, n = 0; c < CPU_SETSIZE && n < 2; ++c) {
        if (CPU_ISSET(c, &set))
            cpu[n++] = c;
    }
    if (cpu[1] < 0)
        cpu[0] = -1;
}

// Keeps this process (and what it execs) on the processor; -1 leaves it free.
inline void Pin(int cpu) {
    if (cpu < 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}
