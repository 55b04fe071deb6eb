// The one source of time every component takes: the wall clock, for what is
// shown, logged and scheduled by the hour, and a monotonic clock, for every
// "how long since" decision, which a clock step or a daylight-saving change
// must not disturb.
#pragma once

#include "foundations/DateTime.h"

namespace korvane {

class Clock {
  public:
    virtual ~Clock() = default;
    // Wall-clock time as a local date-time.
    virtual DateTime Now() const = 0;
    // Wall-clock time in seconds since 1970-01-01 00:00 UTC.
    virtual double EpochSeconds() const = 0;
    // Seconds on a clock that never jumps; only differences mean anything.
    virtual double MonotonicSeconds() const = 0;
};

class SystemClock final : public Clock {
  public:
    DateTime Now() const override;
    double EpochSeconds() const override;
    double MonotonicSeconds() const override;
};

// A clock for tests: wall and monotonic time only move when told to, and
// independently, so a test can step the wall clock or cross a daylight-saving
// change (with TZ set) while monotonic time runs on.
class FakeClock final : public Clock {
  public:
    explicit FakeClock(double epochSeconds = 1048334400.0,  // 2003-03-22 12:00 UTC
                       double monotonicSeconds = 1000.0)
        : m_epoch(epochSeconds), m_monotonic(monotonicSeconds) {}

    DateTime Now() const override { return DateTime::FromEpochSeconds(m_epoch); }
    double EpochSeconds() const override { return m_epoch; }
    double MonotonicSeconds() const override { return m_monotonic; }

    void SetEpochSeconds(double epochSeconds) { m_epoch = epochSeconds; }
    // Sets the wall clock to the instant that this local time names.
    void SetNow(const DateTime& local) { m_epoch = local.ToEpochSeconds(); }
    void AdvanceWall(double seconds) { m_epoch += seconds; }
    void SetMonotonic(double seconds) { m_monotonic = seconds; }
    void AdvanceMonotonic(double seconds) { m_monotonic += seconds; }
    // Time passing normally: both clocks move together.
    void Advance(double seconds) {
        m_epoch += seconds;
        m_monotonic += seconds;
    }

  private:
    double m_epoch;
    double m_monotonic;
};

}  // namespace korvane
