#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "ewsupport.h"

namespace {

// Shared by every call of StampDate; 24 characters of time text plus room.
char stamp_buffer[32];

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

extern "C" double GetEpochTime(void) {
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) {
        perror("gettimeofday");
        exit(1);
    }
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 0.000001;
}

extern "C" char* StampDate(void) {
    time_t now = static_cast<time_t>(GetEpochTime());
    struct tm utc;
    gmtime_r(&now, &utc);

    // The conventional 24-character time text, "Wed Mar  5 12:00:00 1997",
    // written with fixed English names whatever the locale.
    int year = (utc.tm_year + 1900) % 10000;
    snprintf(stamp_buffer, sizeof stamp_buffer, "%s %s %2d %02d:%02d:%02d %04d",
             kWeekdays[utc.tm_wday % 7], kMonths[utc.tm_mon % 12], utc.tm_mday, utc.tm_hour,
             utc.tm_min, utc.tm_sec, year);

    // Rewrite in place to "DD-MON-YY". The writes only ever move characters
    // forward from positions not yet overwritten.
    char* s = stamp_buffer;
    s[0] = s[8] == ' ' ? '0' : s[8];
    s[1] = s[9];
    s[2] = '-';
    for (int i = 3; i <= 5; ++i) {
        char c = s[i + 1];
        s[i] = (c < 'A' || c > 'Z') ? static_cast<char>(c - 32) : c;
    }
    s[6] = '-';
    s[7] = s[22];
    s[8] = s[23];
    s[9] = '\0';
    return s;
}
