/*
 * Pins down the date arithmetic, the clocks and the recording message box that other tests build
 * on. A date is a signed count of days from 30 December 1899, and conversions to and from epoch
 * seconds pass through the local time zone. The tests therefore hold a TimeZone object while they
 * compare wall-clock values. The fake clock keeps wall and monotonic time apart so that each can
 * be moved alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <string>

#include "TimeZone.h"
#include "foundations/Clock.h"
#include "foundations/DateTime.h"
#include "foundations/MessageBox.h"

namespace korvane {
namespace {

using testing::TimeZone;

std::string Text(const DateTime& value) {
    return value.Text(DateTimeFormat::YyyyMMddHhmmss);
}

TEST(DateTime, DayNumbersNameCalendarDays) {
    // The whole part counts days and the fraction always runs forward within its day, even for
    // negative numbers: -1.25 is 29 December plus a quarter day, 06:00. Times round to the nearest
    // second: .999988 of a day is 86398.96 seconds and shows 23:59:59, while 1.9999999 is under a
    // hundredth of a second short of midnight and moves to the next day.
    const std::pair<double, std::string> cases[] = {
        {0.0, "18991230_000000"},
        {37702.5, "20030322_120000"},
        {-1.25, "18991229_060000"},
        {-1.0, "18991229_000000"},
        {2.0, "19000101_000000"},
        {60.0, "19000228_000000"},
        {61.0, "19000301_000000"},
        {36526.0, "20000101_000000"},
        {36585.0, "20000229_000000"},
        {-657434.0, "01000101_000000"},
        {2958465.999988, "99991231_235959"},
        {1.9999999, "19000101_000000"},  // rounds up into the next day
        {-1.9999999, "18991230_000000"},
    };
    for (const auto& [days, expected] : cases) {
        EXPECT_EQ(Text(DateTime::FromDays(days)), expected) << days;
    }
}

TEST(DateTime, FromPartsIsTheInverseAndCarriesOver) {
    EXPECT_EQ(DateTime::FromParts(2003, 3, 22, 12).Days(), 37702.5);
    EXPECT_EQ(DateTime::FromParts(1899, 12, 29, 6).Days(), -1.25);
    EXPECT_EQ(DateTime::FromParts(1899, 12, 30).Days(), 0.0);
    EXPECT_EQ(DateTime::FromParts(100, 1, 1).Days(), -657434.0);
    // Parts outside their range carry into the next larger one, in both directions: month 0 of
    // 2003 is December 2002, and second -1 is the last second of the day before.
    EXPECT_EQ(Text(DateTime::FromParts(2003, 13, 1)), "20040101_000000");
    EXPECT_EQ(Text(DateTime::FromParts(2003, 0, 1)), "20021201_000000");
    EXPECT_EQ(Text(DateTime::FromParts(2003, 2, 29)), "20030301_000000");
    EXPECT_EQ(Text(DateTime::FromParts(2003, 3, 22, 24, 0, 0)), "20030323_000000");
    EXPECT_EQ(Text(DateTime::FromParts(2003, 3, 22, 0, 0, -1)), "20030321_235959");

    // The tolerance of 1e-9 days is under a tenth of a millisecond; it is needed because
    // 12345/86400 has no exact binary form.
    for (double days : {37702.5, -1.25, -657434.75, 2958465.5, 45000.0 + 12345.0 / 86400}) {
        DateTimeParts parts = DateTime::FromDays(days).Parts();
        EXPECT_NEAR(DateTime::FromParts(parts).Days(), days, 1e-9) << days;
    }
}

TEST(DateTime, ArithmeticAndOrderFollowTime) {
    // This value is about -1.9583. Adding two hours straight to that number would give -1.875,
    // which reads as 21:00 on the same day, so sums and comparisons must work on a linear time and
    // not on the raw day number.
    const DateTime lateDec29 = DateTime::FromParts(1899, 12, 29, 23);
    EXPECT_EQ(Text(lateDec29.AddSeconds(7200)), "18991230_010000");
    EXPECT_EQ(lateDec29.AddSeconds(7200).SecondsSince(lateDec29), 7200.0);
    EXPECT_LT(DateTime::FromDays(-1.0), DateTime::FromDays(-1.25));  // 00:00 before 06:00
    EXPECT_LT(DateTime::FromDays(-1.25), DateTime());
    EXPECT_EQ(DateTime::FromDays(-0.5), DateTime::FromDays(0.5));  // both 30 Dec 12:00
    EXPECT_EQ(Text(DateTime::FromParts(2003, 3, 22).AddDays(10.5)), "20030401_120000");

    // Values no calendar uses still give some text, never an overflow.
    for (double wild : {1e300, -1e300, std::nan(""), HUGE_VAL}) {
        // Casting NaN or an out-of-range double to an integer is undefined in C++, so such values
        // must be caught before any cast. Only a normal return is required here, not a particular
        // text.
        EXPECT_FALSE(DateTime::FromDays(wild).Text().empty());
        (void)DateTime::FromDays(wild).ToEpochSeconds();
        EXPECT_FALSE(DateTime::FromEpochSeconds(wild).Text().empty());
    }
}

TEST(DateTime, TextFormats) {
    struct Case {
        DateTime value;
        DateTimeFormat format;
        std::string expected;
    };
    // The general format drops the date on day zero and the time at midnight. When both apply, as
    // for DateTime(), the time is kept, so the text is not empty.
    const Case cases[] = {
        {DateTime(), DateTimeFormat::General, "00:00:00"},
        {DateTime::FromDays(0.5), DateTimeFormat::General, "12:00:00"},
        {DateTime::FromParts(2003, 3, 22), DateTimeFormat::General, "2003-03-22"},
        {DateTime::FromParts(2003, 3, 22, 23, 59, 59), DateTimeFormat::General,
         "2003-03-22 23:59:59"},
        {DateTime::FromParts(2003, 3, 22, 0, 0, 1), DateTimeFormat::General, "2003-03-22 00:00:01"},
        {DateTime::FromParts(2003, 3, 22, 7, 5, 9), DateTimeFormat::Yyyymmdd, "20030322"},
        {DateTime::FromParts(2003, 3, 22, 7, 5, 9), DateTimeFormat::YyyyMMddHhmmss,
         "20030322_070509"},
        {DateTime::FromParts(2003, 3, 2, 7, 5, 9), DateTimeFormat::HhmmssMmmDd,
         "07:05:09, Mar, 02"},
        {DateTime::FromParts(2003, 12, 31, 23, 0, 0), DateTimeFormat::HhmmssMmmDd,
         "23:00:00, Dec, 31"},
        {DateTime::FromParts(2003, 3, 22, 7, 5, 9), DateTimeFormat::Hhmmss, "07:05:09"},
        {DateTime::FromParts(100, 1, 1), DateTimeFormat::General, "0100-01-01"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.Text(c.format), c.expected) << c.value.Days();
    }
}

TEST(DateTime, LocalTimeConversionFollowsTheTimeZone) {
    {
        // The block keeps the two zone objects from being alive at the same time.
        TimeZone utc("UTC0");
        EXPECT_EQ(DateTime::FromEpochSeconds(1048334400.0), DateTime::FromParts(2003, 3, 22, 12));
        EXPECT_EQ(DateTime::FromParts(1970, 1, 1).ToEpochSeconds(), 0.0);
        EXPECT_NEAR(DateTime::FromEpochSeconds(1048334400.25).ToEpochSeconds(), 1048334400.25,
                    1e-5);
    }
    TimeZone europe(TimeZone::kCentralEurope);
    // The change to summer time on 30 March 2003 at 01:00 UTC.
    const double before = 1048984200.0;  // 00:30 UTC
    EXPECT_EQ(Text(DateTime::FromEpochSeconds(before)), "20030330_013000");
    EXPECT_EQ(Text(DateTime::FromEpochSeconds(before + 3600)), "20030330_033000");
    EXPECT_NEAR(
        DateTime::FromEpochSeconds(before + 3600).SecondsSince(DateTime::FromEpochSeconds(before)),
        7200.0, 1e-3);  // the wall clock jumped by an hour
    // The last value is 03:00 local time, just past the hour that occurs twice in autumn, so it
    // still maps back to a single instant.
    for (double epoch : {before, before + 3600, 1067133600.0 /* 26 Oct 02:00 UTC */}) {
        EXPECT_NEAR(DateTime::FromEpochSeconds(epoch).ToEpochSeconds(), epoch, 1e-5) << epoch;
    }
}

TEST(Clock, FakeClockMovesWallAndMonotonicIndependently) {
    TimeZone utc("UTC0");
    FakeClock clock(1048334400.0, 50.0);
    EXPECT_EQ(clock.Now(), DateTime::FromParts(2003, 3, 22, 12));
    clock.Advance(30);
    EXPECT_EQ(clock.EpochSeconds(), 1048334430.0);
    EXPECT_EQ(clock.MonotonicSeconds(), 80.0);

    // Stepping the wall clock must leave monotonic time alone, so that measured intervals survive
    // a clock change.
    clock.AdvanceWall(-3600);  // a clock step backwards
    EXPECT_EQ(clock.MonotonicSeconds(), 80.0);
    EXPECT_EQ(clock.Now(), DateTime::FromParts(2003, 3, 22, 11, 0, 30));
    clock.AdvanceMonotonic(5);
    clock.SetMonotonic(clock.MonotonicSeconds() + 1);
    EXPECT_EQ(clock.MonotonicSeconds(), 86.0);

    clock.SetNow(DateTime::FromParts(2000, 1, 1));
    EXPECT_EQ(clock.EpochSeconds(), 946684800.0);
    clock.SetEpochSeconds(0);
    EXPECT_EQ(clock.Now(), DateTime::FromParts(1970, 1, 1));
}

TEST(Clock, FakeClockShowsADaylightSavingChange) {
    TimeZone europe(TimeZone::kCentralEurope);
    FakeClock clock(1048984200.0);  // 01:30 CET, half an hour before the change
    clock.Advance(3600);
    EXPECT_EQ(Text(clock.Now()), "20030330_033000");
    // With no second argument the monotonic side starts at 1000, hence 1000 + 3600.
    EXPECT_EQ(clock.MonotonicSeconds(), 4600.0);
}

TEST(Clock, SystemClockAgreesWithTheSystem) {
    SystemClock clock;
    const double wall = clock.EpochSeconds();
    // time() drops the fraction of a second and is read a moment later, so exact equality cannot
    // be expected.
    EXPECT_NEAR(wall, static_cast<double>(time(nullptr)), 2.0);
    EXPECT_NEAR(clock.Now().ToEpochSeconds(), wall, 2.0);
    const double first = clock.MonotonicSeconds();
    EXPECT_LE(first, clock.MonotonicSeconds());
}

TEST(MessageBox, RecordingBoxKeepsTextsAndAnswersInTurn) {
    RecordingMessageBox box;
    // One answer is queued. Once it is used up, the box falls back to the first button of each
    // set: Yes for YesNoCancel, then Ok.
    box.answers = {MessageBoxAnswer::No};
    EXPECT_EQ(box.Show("Delete?", "Korvane", MessageBoxButtons::YesNo), MessageBoxAnswer::No);
    EXPECT_EQ(box.Show("Again?", "", MessageBoxButtons::YesNoCancel), MessageBoxAnswer::Yes);
    EXPECT_EQ(box.Show("/x does not exist"), MessageBoxAnswer::Ok);
    ASSERT_EQ(box.shown.size(), 3u);
    EXPECT_EQ(box.shown[0].caption, "Korvane");
    EXPECT_EQ(box.shown[2].text, "/x does not exist");
    EXPECT_EQ(box.shown[2].buttons, MessageBoxButtons::Ok);
    EXPECT_EQ(DefaultAnswer(MessageBoxButtons::RetryCancel), MessageBoxAnswer::Retry);
    EXPECT_EQ(DefaultAnswer(MessageBoxButtons::OkCancel), MessageBoxAnswer::Ok);
}

}  // namespace
}  // namespace korvane
