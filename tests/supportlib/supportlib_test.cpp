/*
 * Checks a C support library: date stamps, epoch time, number syntax, heap allocation with error
 * reports, and calendar arithmetic. Time-dependent tests run against a replacement gettimeofday in
 * this binary, which a scoped FakeClock turns on and off through process-wide variables. A
 * FakeClock must therefore live across the call it is meant to affect, and two of them must not
 * overlap, since the first to end switches the fake off for both. The syntax and calendar tests
 * walk tables of inputs and expected results, and the messages print the input so that a broken
 * row can be found.
 */
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>

#include "ewsupport.h"

// The test binary's own gettimeofday takes precedence over the C library's,
// so the library's clock can be set or made to fail.
namespace fake_clock {
bool active = false;
bool fail = false;
struct timeval value {};
}  // namespace fake_clock

extern "C" int gettimeofday(struct timeval* tv, void*) {
    if (fake_clock::active) {
        if (fake_clock::fail) {
            // The error number decides the text after "gettimeofday: " that the death test below
            // matches.
            errno = EPERM;
            return -1;
        }
        *tv = fake_clock::value;
        return 0;
    }
    struct timespec ts;
    // The real time comes from clock_gettime because a call to gettimeofday here would enter this
    // same function again.
    clock_gettime(CLOCK_REALTIME, &ts);
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
    return 0;
}

namespace {

struct FakeClock {
    FakeClock(time_t sec, suseconds_t usec) {
        fake_clock::active = true;
        // Clearing the flag keeps a failure set under an earlier FakeClock from leaking into this
        // one; the destructor resets just the active flag.
        fake_clock::fail = false;
        fake_clock::value.tv_sec = sec;
        fake_clock::value.tv_usec = usec;
    }
    ~FakeClock() { fake_clock::active = false; }
};

TEST(StampDate, FormatsUtcDate) {
    struct Case {
        time_t when;
        const char* stamp;
    };
    const Case cases[] = {
        {857563200, "05-MAR-97"},   // 1997-03-05 12:00:00 UTC
        {946684799, "31-DEC-99"},   // last second of 1999
        {946684800, "01-JAN-00"},   // first second of 2000
        {1709164800, "29-FEB-24"},  // leap day
        {0, "01-JAN-70"},
    };
    for (const Case& c : cases) {
        // With 999999 microseconds the time is a hair below the next second. Rounding up instead
        // of cutting off would turn 946684799 into 01-JAN-00 and break the 31-DEC-99 row.
        FakeClock clock(c.when, 999999);
        EXPECT_STREQ(StampDate(), c.stamp) << c.when;
    }
}

TEST(StampDate, ReusesOneBuffer) {
    FakeClock clock(857563200, 0);
    char* first = StampDate();
    fake_clock::value.tv_sec = 946684800;
    char* second = StampDate();
    // Equal pointers mean that the second call overwrote the text returned by the first, so a
    // caller who needs an earlier stamp has to copy it.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(second, "01-JAN-00");
}

TEST(GetEpochTime, CombinesSecondsAndMicroseconds) {
    FakeClock clock(1000, 250000);
    // 1000 + 250000 / 1000000 = 1000.25, which a double holds exactly.
    EXPECT_DOUBLE_EQ(GetEpochTime(), 1000.25);
}

TEST(GetEpochTime, RealClockIsNow) {
    // time() gives whole seconds cut down, so it cannot lie above a later reading with a fraction.
    // The five seconds below leave room for a slow machine.
    double before = static_cast<double>(time(nullptr));
    double now = GetEpochTime();
    EXPECT_GE(now, before);
    EXPECT_LT(now, before + 5);
}

TEST(GetEpochTimeDeathTest, ClockFailureEndsProcess) {
    // The statement runs in a child process, so the failing clock set there does not reach the
    // tests that follow.
    EXPECT_EXIT(
        {
            FakeClock clock(0, 0);
            fake_clock::fail = true;
            GetEpochTime();
        },
        testing::ExitedWithCode(1), "gettimeofday: Operation not permitted");
}

// The minus and point columns permit a leading minus and a decimal point: "-3" gives 0 without
// minus and 1 with it. Blanks may surround the number but not split it. Digits are not required,
// since "", "+" and "." pass, so a result of 1 does not promise a value to convert.
TEST(CheckNumber, Syntax) {
    struct Case {
        const char* text;
        int minus, point, expected;
    };
    const Case cases[] = {
        {" 12 ", 0, 0, 1}, {"1 2", 0, 0, 0},       {"-3", 0, 0, 0},  {"-3", 1, 0, 1},
        {"+3", 0, 0, 1},   {"1.2.3", 0, 1, 0},     {"1.5", 0, 1, 1}, {"1.5", 0, 0, 0},
        {"", 0, 0, 1},     {" \t ", 0, 0, 1},      {"+", 0, 0, 1},   {".", 0, 1, 1},
        {"-", 1, 0, 1},    {"3+", 0, 0, 0},        {"3-", 1, 0, 0},  {"1,5", 1, 1, 0},
        {"12a", 0, 0, 0},  {"\t-4.25\t", 1, 1, 1}, {"- 4", 1, 0, 0}, {"4 .", 0, 1, 0},
        {"+-4", 1, 0, 0},  {"007", 0, 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_number(c.text, c.minus, c.point), c.expected)
            << '"' << c.text << "\" minus=" << c.minus << " point=" << c.point;
    }
    EXPECT_EQ(check_number(nullptr, 1, 1), 0);
}

TEST(AllocNotice, AllocatesOrNulls) {
    // Address 1 is a marker that is not null and is not dereferenced. It shows that a size of zero
    // or less stores null in the pointer instead of leaving it as it was.
    void* p = reinterpret_cast<void*>(uintptr_t{1});
    EXPECT_EQ(AllocNotice(&p, 0), 0);
    EXPECT_EQ(p, nullptr);
    p = reinterpret_cast<void*>(uintptr_t{1});
    EXPECT_EQ(AllocNotice(&p, -5), 0);
    EXPECT_EQ(p, nullptr);

    ASSERT_EQ(AllocNotice(&p, 100), 0);
    ASSERT_NE(p, nullptr);
    // Touching the last of the 100 bytes lets a memory checker catch a block that is too short.
    static_cast<char*>(p)[99] = 'x';
    free(p);
}

TEST(AllocNotice, ReportsFailure) {
    // More than any address space can hold.
    const long huge = 0x7fffffffffffffffL;
    void* p = nullptr;
    testing::internal::CaptureStderr();
    int rc = AllocNotice(&p, huge);
    // Capturing ends before the checks, so that their own failure output is not swallowed with the
    // library's message.
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(p, nullptr);
    // The sanitizer runtime may write its own warning first.
    EXPECT_NE(err.find("Memory limitation:\nCannot allocate an additional 9223372036854775807 "
                       "bytes.\nvesk: "),
              std::string::npos)
        << err;
}

TEST(ReallocWarn, ResizesKeepsOrReleases) {
    void* p = nullptr;
    ASSERT_EQ(ReallocWarn(&p, 8), 0);  // from null it allocates
    ASSERT_NE(p, nullptr);
    // Seven letters and the terminator fill the 8 bytes exactly, so the later comparison covers
    // the whole old block.
    memcpy(p, "abcdefg", 8);
    ASSERT_EQ(ReallocWarn(&p, 4096), 0);
    EXPECT_STREQ(static_cast<char*>(p), "abcdefg");

    void* before = p;
    EXPECT_EQ(ReallocWarn(&p, -1), 0);  // negative: unchanged
    EXPECT_EQ(p, before);

    EXPECT_EQ(ReallocWarn(&p, 0), 0);  // zero: released, not a failure
    EXPECT_EQ(p, nullptr);
}

// Plain realloc leaves the old block allocated when it fails. Here the block is released and the
// pointer becomes null, so the test must not free it again.
TEST(ReallocWarn, FailureReleasesAndReports) {
    void* p = malloc(16);
    testing::internal::CaptureStderr();
    int rc = ReallocWarn(&p, 0x7fffffffffffffffL);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(p, nullptr);  // and no leak, which the sanitizer build checks
    EXPECT_NE(err.find("Cannot allocate an additional"), std::string::npos);
}

TEST(Calendar, BissextileYear) {
    // 1900 is divisible by 100 but not by 400, so it is no leap year, while 2000 and year 0 are.
    // Negative years give -1, even -4. As -1 counts as true in C, a caller must rule out negative
    // years before using the result as a yes or no.
    const int cases[][2] = {{1900, 0}, {2000, 1}, {1996, 1}, {1997, 0}, {-4, -1},
                            {0, 1},    {2100, 0}, {2400, 1}, {-1, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(bissextile_year(c[0]), c[1]) << c[0];
    }
}

TEST(Calendar, DaysInMonth) {
    const int cases[][3] = {{1, 1997, 31}, {2, 1997, 28}, {2, 1996, 29},  {2, 1900, 28},
                            {2, 2000, 29}, {4, 2000, 30}, {12, 2000, 31}, {0, 2000, 0},
                            {13, 2000, 0}, {1, -1, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(days_in_month(c[0], c[1]), c[2]) << c[0] << "/" << c[1];
    }
}

TEST(Calendar, DayOfYearToDate) {
    struct Case {
        int doy, year, ok, day, month;
    };
    // January and February 1996 have 31 + 29 = 60 days, so day 60 is 29 February. In 1997 they
    // have 59, and day 60 is 1 March.
    const Case cases[] = {
        {60, 1996, 1, 29, 2},   {60, 1997, 1, 1, 3}, {366, 1996, 1, 31, 12}, {366, 1997, 0, 0, 0},
        {365, 1997, 1, 31, 12}, {1, 2000, 1, 1, 1},  {0, 2000, 0, 0, 0},     {31, 2000, 1, 31, 1},
        {32, 2000, 1, 1, 2},    {10, -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        int day = 0, month = 0;
        EXPECT_EQ(day_of_year_to_date(c.doy, c.year, &day, &month), c.ok) << c.doy << "/" << c.year;
        // For a rejected row just the return value is compared; what the outputs hold then is left
        // open.
        if (c.ok) {
            EXPECT_EQ(day, c.day) << c.doy << "/" << c.year;
            EXPECT_EQ(month, c.month) << c.doy << "/" << c.year;
        }
    }
}

TEST(Calendar, DateToDayOfYear) {
    struct Case {
        int day, month, year, expected;
    };
    const Case cases[] = {
        {31, 12, 1996, 366}, {31, 12, 1997, 365}, {30, 2, 1996, -1}, {29, 2, 1997, -1},
        {29, 2, 1996, 60},   {1, 1, 2000, 1},     {1, 3, 2000, 61},  {0, 1, 2000, -1},
        {1, 0, 2000, -1},    {1, 13, 2000, -1},   {1, 1, -5, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(date_to_day_of_year(c.day, c.month, c.year), c.expected)
            << c.day << "/" << c.month << "/" << c.year;
    }
}

// Both conversions must undo one another for 1462 days in four years: a century without a leap
// day, two leap years and an ordinary one.
TEST(Calendar, DayOfYearRoundTrip) {
    for (int year : {1900, 1996, 1997, 2000}) {
        int length = bissextile_year(year) ? 366 : 365;
        for (int doy = 1; doy <= length; ++doy) {
            int day = 0, month = 0;
            ASSERT_EQ(day_of_year_to_date(doy, year, &day, &month), 1);
            ASSERT_EQ(date_to_day_of_year(day, month, year), doy);
        }
    }
}

TEST(Calendar, CheckClock) {
    struct Case {
        int sec, min, hour, day, month, year, expected;
    };
    const Case cases[] = {
        {0, 0, 0, 1, 1, 2000, 1},  {59, 59, 23, 31, 12, 1999, 1}, {0, 0, 24, 1, 1, 2000, 0},
        {0, 0, 0, 31, 4, 2000, 0}, {0, 0, 0, 30, 4, 2000, 1},     {60, 0, 0, 1, 1, 2000, 0},
        {0, 60, 0, 1, 1, 2000, 0}, {-1, 0, 0, 1, 1, 2000, 0},     {0, 0, -1, 1, 1, 2000, 0},
        {0, 0, 0, 0, 1, 2000, 0},  {0, 0, 0, 29, 2, 1900, 0},     {0, 0, 0, 29, 2, 2000, 1},
        {0, 0, 0, 1, 13, 2000, 0}, {0, 0, 0, 1, 1, -1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_clock(c.sec, c.min, c.hour, c.day, c.month, c.year), c.expected)
            << c.sec << " " << c.min << " " << c.hour << " " << c.day << "/" << c.month << "/"
            << c.year;
    }
}

}  // namespace
