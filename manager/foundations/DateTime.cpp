/*
 * Converts between calendar fields, Unix time and a day count whose negative values run their
 * fraction forward from midnight. Arithmetic and comparison go through Linear, which puts the
 * stored number on a continuous scale, and FromLinear turns the result back. Calendar fields come
 * from whole seconds on that scale, split by floor division so that days before the zero day work
 * like later ones. The local time zone enters only in FromEpochSeconds and ToEpochSeconds.
 */
#include "foundations/DateTime.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace korvane {

namespace {

constexpr long long kSecondsPerDay = 86400;
// Day number of 1970-01-01 counted from 1899-12-30.
constexpr long long kUnixEpochDay = 25569;
constexpr const char* kMonthAbbreviations[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Rounds towards minus infinity, where plain division rounds towards zero: one second before
// midnight of day 0 is -1 / 86400, which must give day -1, not 0.
long long FloorDiv(long long a, long long b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days from 1970-01-01 to a proleptic Gregorian date, and back.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    // January and February count as the last months of the previous year, so that a leap day falls
    // at the very end of the counted year.
    y -= m <= 2;
    const long long era = FloorDiv(y, 400);
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from 1 March: 1 April has month number 1, and (153 * 1 + 2) / 5 =
    // 31, the length of March.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 Gregorian years have 146097 days; 719468 is the distance from 1 March of year 0 to
    // 1970-01-01.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, int& year, int& month, int& day) {
    z += 719468;
    const long long era = FloorDiv(z, 146097);
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365, so that the last day of a leap year does not
    // spill into the next.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (month <= 2));
}

// Seconds as a whole number, held to about thirty million years either way
// so that values no calendar uses cannot overflow.
long long WholeSeconds(double seconds) {
    constexpr double kLimit = 1e15;
    // Written as a negation so that NaN, which fails every comparison, also ends here and never
    // reaches the cast.
    if (!(seconds > -kLimit)) {
        return static_cast<long long>(-kLimit);
    }
    return seconds < kLimit ? static_cast<long long>(seconds) : static_cast<long long>(kLimit);
}

// Takes seconds since the zero day. For -1 the day is -1 and the second 86399, giving 29 December
// 1899 23:59:59.
DateTimeParts PartsFromSeconds(long long totalSeconds) {
    DateTimeParts parts;
    const long long day = FloorDiv(totalSeconds, kSecondsPerDay);
    const long long second = totalSeconds - day * kSecondsPerDay;
    CivilFromDays(day - kUnixEpochDay, parts.year, parts.month, parts.day);
    parts.hour = static_cast<int>(second / 3600);
    parts.minute = static_cast<int>(second / 60 % 60);
    parts.second = static_cast<int>(second % 60);
    return parts;
}

}  // namespace

// Only the month is normalised before the date lookup: month 0 gives index -1, so December of the
// year before. Day and time are then simply added to the first of that month, which carries any
// excess or negative value over.
DateTime DateTime::FromParts(int year, int month, int day, int hour, int minute, int second) {
    const long long monthIndex = static_cast<long long>(month) - 1;
    const long long y = year + FloorDiv(monthIndex, 12);
    const unsigned m = static_cast<unsigned>(monthIndex - FloorDiv(monthIndex, 12) * 12 + 1);
    const long long serialDay = DaysFromCivil(y, m, 1) + kUnixEpochDay + (day - 1LL);
    const long long seconds = hour * 3600LL + minute * 60LL + second;
    return FromLinear(static_cast<double>(serialDay) +
                      static_cast<double>(seconds) / static_cast<double>(kSecondsPerDay));
}

DateTime DateTime::FromParts(const DateTimeParts& p) {
    return FromParts(p.year, p.month, p.day, p.hour, p.minute, p.second);
}

// Rounds the whole value before splitting it, so 23:59:59.7 becomes midnight of the next day and
// never shows a second of 60.
DateTimeParts DateTime::Parts() const {
    return PartsFromSeconds(
        WholeSeconds(std::round(Linear() * static_cast<double>(kSecondsPerDay))));
}

DateTime DateTime::FromEpochSeconds(double epochSeconds) {
    // localtime_r knows whole seconds only; the fraction is set aside and added again at the end.
    // Flooring keeps it non-negative before 1970 too.
    const double whole = std::floor(epochSeconds);
    const time_t t = static_cast<time_t>(WholeSeconds(whole));
    struct tm local;
    if (!std::isfinite(epochSeconds) || localtime_r(&t, &local) == nullptr) {
        return DateTime();
    }
    const DateTime base = FromParts(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                    local.tm_hour, local.tm_min, local.tm_sec);
    return base.AddSeconds(epochSeconds - whole);
}

double DateTime::ToEpochSeconds() const {
    const double exact = Linear() * static_cast<double>(kSecondsPerDay);
    // Floors instead of using Parts, whose rounding could move the time into the next second; the
    // fraction is added to mktime's result.
    const double whole = std::floor(exact);
    const DateTimeParts p = PartsFromSeconds(WholeSeconds(whole));
    struct tm local = {};
    local.tm_year = p.year - 1900;
    local.tm_mon = p.month - 1;
    local.tm_mday = p.day;
    local.tm_hour = p.hour;
    local.tm_min = p.minute;
    local.tm_sec = p.second;
    // Lets mktime decide from the zone rules whether daylight-saving time applies.
    local.tm_isdst = -1;
    return static_cast<double>(mktime(&local)) + (exact - whole);
}

DateTime DateTime::AddSeconds(double seconds) const {
    return FromLinear(Linear() + seconds / static_cast<double>(kSecondsPerDay));
}

double DateTime::SecondsSince(const DateTime& earlier) const {
    return (Linear() - earlier.Linear()) * static_cast<double>(kSecondsPerDay);
}

std::string DateTime::Text(DateTimeFormat format) const {
    const DateTimeParts p = Parts();
    char text[64];
    switch (format) {
        case DateTimeFormat::Yyyymmdd:
            std::snprintf(text, sizeof text, "%04d%02d%02d", p.year, p.month, p.day);
            break;
        case DateTimeFormat::YyyyMMddHhmmss:
            std::snprintf(text, sizeof text, "%04d%02d%02d_%02d%02d%02d", p.year, p.month, p.day,
                          p.hour, p.minute, p.second);
            break;
        case DateTimeFormat::HhmmssMmmDd:
            std::snprintf(text, sizeof text, "%02d:%02d:%02d, %s, %02d", p.hour, p.minute, p.second,
                          kMonthAbbreviations[(p.month - 1) % 12], p.day);
            break;
        case DateTimeFormat::Hhmmss:
            std::snprintf(text, sizeof text, "%02d:%02d:%02d", p.hour, p.minute, p.second);
            break;
        case DateTimeFormat::General: {
            // A value on the zero day is taken as a bare time of day, so midnight there prints as
            // 00:00:00.
            const bool zeroDay = p.year == 1899 && p.month == 12 && p.day == 30;
            const bool midnight = p.hour == 0 && p.minute == 0 && p.second == 0;
            if (zeroDay) {
                std::snprintf(text, sizeof text, "%02d:%02d:%02d", p.hour, p.minute, p.second);
            } else if (midnight) {
                std::snprintf(text, sizeof text, "%04d-%02d-%02d", p.year, p.month, p.day);
            } else {
                std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month,
                              p.day, p.hour, p.minute, p.second);
            }
            break;
        }
    }
    return text;
}

// For -1.25 the day is -1 and the fraction 0.25, giving -0.75. Without this, adding seconds to an
// early date would move its time backwards.
double DateTime::Linear() const {
    const double day = std::trunc(m_days);
    return day + std::fabs(m_days - day);
}

// Inverse of Linear: -0.75 floors to day -1 with fraction 0.25 and is stored as -1.25.
DateTime DateTime::FromLinear(double linearDays) {
    const double day = std::floor(linearDays);
    const double fraction = linearDays - day;
    return DateTime(day >= 0 ? day + fraction : day - fraction);
}

}  // namespace korvane
