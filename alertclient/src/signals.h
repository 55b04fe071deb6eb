// Signal handling of the alert client: terminate signals end a running
// exchange at its next check; handlers are pushed and popped per signal.
#ifndef SIGNALS_H
#define SIGNALS_H

#include <atomic>

#include "vocaro_helpers.h"

// 0, the terminate signal caught, or -1 when a cancel was requested.
extern std::atomic<int> TerminateSignal;
// The last signal caught.
extern std::atomic<int> LastSignal;
// 1 after SIGUSR1, 2 after SIGUSR2 (stored only).
extern std::atomic<int> DebugCommand;

static_assert(std::atomic<int>::is_always_lock_free, "signal handlers write these");

// The handler SetSignals installs for the signals it catches.
extern "C" void CatchSignal(int sig);

// Saved previous actions per handled signal.
inline constexpr int kSignalStackDepth = 4;

#endif  // SIGNALS_H
