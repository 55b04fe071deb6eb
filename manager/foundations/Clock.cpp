/*
 * Reads the system's real-time and monotonic clocks as seconds in a double, and builds the current
 * date from the real-time one.
 */
#include "foundations/Clock.h"

#include <ctime>

namespace korvane {

namespace {

double Seconds(clockid_t id) {
    struct timespec ts;
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

DateTime SystemClock::Now() const {
    return DateTime::FromEpochSeconds(EpochSeconds());
}

double SystemClock::EpochSeconds() const {
    return Seconds(CLOCK_REALTIME);
}

// Its starting point is unspecified, so only differences between readings have meaning.
double SystemClock::MonotonicSeconds() const {
    return Seconds(CLOCK_MONOTONIC);
}

}  // namespace korvane
