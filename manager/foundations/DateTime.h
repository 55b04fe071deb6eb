// Date-time values as the settings files and the operator see them: days
// since 30 December 1899 00:00 local time, the time of day as the fraction.
// Before that day the fraction still counts forward from midnight (-1.25 is
// 29 December 1899 06:00).
#pragma once

#include <compare>
#include <string>

namespace korvane {

struct DateTimeParts {
    int year = 1899;
    int month = 12;
    int day = 30;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

enum class DateTimeFormat {
    General,         // "2003-03-22 12:00:00"; no time at midnight, no date on the zero day
    Yyyymmdd,        // "20030322"
    YyyyMMddHhmmss,  // "20030322_120000"
    HhmmssMmmDd,     // "12:00:00, Mar, 22"
    Hhmmss,          // "12:00:00"
};

class DateTime {
  public:
    // The zero date-time, 30 December 1899 00:00.
    constexpr DateTime() = default;

    static constexpr DateTime FromDays(double days) { return DateTime(days); }
    constexpr double Days() const { return m_days; }

    // Out-of-range months, days and times carry over as a calendar would
    // (month 13 is January of the next year, 24:00 is the next midnight).
    static DateTime FromParts(int year, int month, int day, int hour = 0, int minute = 0,
                              int second = 0);
    static DateTime FromParts(const DateTimeParts& parts);
    // The calendar fields, rounded to the nearest second.
    DateTimeParts Parts() const;

    // Local time of the instant epochSeconds after 1970-01-01 00:00 UTC.
    static DateTime FromEpochSeconds(double epochSeconds);
    // The instant this local time names (in a repeated or skipped hour of a
    // daylight-saving change, the one the system's time zone rules choose).
    double ToEpochSeconds() const;

    DateTime AddSeconds(double seconds) const;
    DateTime AddDays(double days) const { return AddSeconds(days * 86400.0); }
    // Seconds from earlier to this, negative when this is earlier.
    double SecondsSince(const DateTime& earlier) const;

    std::string Text(DateTimeFormat format = DateTimeFormat::General) const;

    // Ordered in time (which for days before the zero day is not the order
    // of the stored numbers).
    std::partial_ordering operator<=>(const DateTime& other) const {
        return Linear() <=> other.Linear();
    }
    bool operator==(const DateTime& other) const { return Linear() == other.Linear(); }

  private:
    constexpr explicit DateTime(double days) : m_days(days) {}
    // Days on a continuous scale: the day number plus the time fraction.
    double Linear() const;
    static DateTime FromLinear(double linearDays);

    double m_days = 0.0;
};

}  // namespace korvane
