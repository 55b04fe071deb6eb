/*
 * Checks that a DirProperties record and its one-line text convert into each other, and how the
 * numbers in that text are spelled. WatchedDirLine writes the line and ReadWatchedDir parses it.
 * Two tests compare the exact text and then read it back, one reads hand-written lines that are
 * cut short or out of range, and the last calls the two number formatters directly.
 */
#include <gtest/gtest.h>

#include <limits>

#include "watch/DirProperties.h"

namespace korvane {
namespace {

// The line holds 15 values. The first four numbers have a blank where a minus sign would stand,
// while the three before the closing switches are written without it.
constexpr const char* kDefaultLine =
    "WatchedDir=\"/data\",\"*.*\", 1000000000, 0,False, 9999,False, 30,False,0,0,0,False,False,"
    "False";

// Two records count as equal when they write the same line, so a difference shows only in what the
// line carries. The expected lines hold no processing time, hence the separate comparison.
void ExpectSame(const DirProperties& a, const DirProperties& b) {
    EXPECT_EQ(WatchedDirLine(a), WatchedDirLine(b));
    EXPECT_EQ(a.dtLastProcessed, b.dtLastProcessed);
}

TEST(DirProperties, DefaultsWriteTheDocumentedLineAndReadBack) {
    DirProperties dir;
    dir.sPath = "/data";
    EXPECT_EQ(WatchedDirLine(dir), kDefaultLine);
    // Reads the literal instead of the line just written, so the reader is checked independently
    // of the writer.
    DirProperties back = ReadWatchedDir(kDefaultLine);
    ExpectSame(back, dir);
    EXPECT_EQ(back.dtLastProcessed, DirProperties::NeverProcessed());
    EXPECT_EQ(back.MaxDirSpace, 1e9);
    EXPECT_EQ(back.MaxFilesToKeep, 9999);
    EXPECT_EQ(back.FileMask, "*.*");
}

TEST(DirProperties, EveryFieldRoundTrips) {
    DirProperties dir;
    // The comma and blank inside the path must survive, so the reader may not split at commas
    // within quotes.
    dir.sPath = "/data/wave data, 2003";
    dir.FileMask = "*.tnk";
    dir.MaxDirSpace = 2500000000.0;
    dir.WarningDirSpace = 0.5;
    dir.SendEmailPoint = 123456789.25;
    dir.DeleteArchiveStyle = 2;
    dir.MonitorDirSpace = true;
    dir.MonitorBasedOnDriveSpace = true;
    dir.DeleteDriveLeft = 5e8;
    dir.NotifyIfNonArchivedDeleted = true;
    dir.IncludeSubdirectories = true;
    dir.MaxFilesToKeep = 0;
    dir.MonitorFileNumber = true;
    dir.MaxFileAge = -3;
    dir.MonitorFileAge = true;
    std::string line = WatchedDirLine(dir);
    EXPECT_EQ(line,
              "WatchedDir=\"/data/wave data, 2003\",\"*.tnk\", 2500000000, .5,True, 0,True,-3,"
              "True,500000000,2,123456789.25,True,True,True");
    ExpectSame(ReadWatchedDir(line), dir);
}

TEST(DirProperties, ReadingIsLenient) {
    struct Case {
        const char* line;
        double deleteDriveLeft;
        int16_t style;
        bool includeSub;
        bool monitorAge;
        int32_t maxFiles;
    };
    // Clamping follows the width of the target: 99999999999 becomes the int32_t maximum, and 99999
    // becomes 32767 in the int16_t style. With ties to even, 2.5 files and style 1.5 both give 2.
    const Case cases[] = {
        // Cut after position 9: later numbers 0, later switches false.
        {"WatchedDir=\"/d\",\"*.*\", 1, 0,True, 5,True, 30,True", 0, 0, false, true, 5},
        // Spanish switch texts read as true; any case of the key.
        {"watcheddir=\"/d\",\"*.*\", 1, 0,verdadero, 5,False, 30,VERDADERO,7,1,0,False,False,"
         "Verdadero",
         7, 1, true, true, 5},
        // Whole numbers beyond their range are clamped.
        {"WatchedDir=\"/d\",\"*.*\", 1, 0,False, 99999999999,False, 30,False,0,99999,0,False,"
         "False,False",
         0, 32767, false, false, std::numeric_limits<int32_t>::max()},
        // Halves round to the even neighbour.
        {"WatchedDir=\"/d\",\"*.*\", 1, 0,False, 2.5,False, 30,False,0,1.5,0", 0, 2, false, false,
         2},
    };
    for (const Case& c : cases) {
        DirProperties dir = ReadWatchedDir(c.line);
        EXPECT_EQ(dir.DeleteDriveLeft, c.deleteDriveLeft) << c.line;
        EXPECT_EQ(dir.DeleteArchiveStyle, c.style) << c.line;
        EXPECT_EQ(dir.IncludeSubdirectories, c.includeSub) << c.line;
        EXPECT_EQ(dir.MonitorFileAge, c.monitorAge) << c.line;
        EXPECT_EQ(dir.MaxFilesToKeep, c.maxFiles) << c.line;
        EXPECT_EQ(dir.sPath, "/d") << c.line;
    }
}

TEST(DirProperties, NumberTexts) {
    struct Case {
        double value;
        const char* withSign;
        const char* plain;
    };
    // Both forms keep 15 significant digits, so 999999999999999 is written out while 1e15 would
    // need 16 and takes an exponent. Only the signed form drops the zero before the point: 0.5
    // gives " .5" there and "0.5" in the plain form.
    const Case cases[] = {
        {0, " 0", "0"},
        {1000000000, " 1000000000", "1000000000"},
        {-5, "-5", "-5"},
        {0.5, " .5", "0.5"},
        {-0.25, "-.25", "-0.25"},
        {1e15, " 1E+15", "1E+15"},
        {999999999999999, " 999999999999999", "999999999999999"},
        {1.5e-5, " 1.5E-05", "1.5E-05"},
        {2500.125, " 2500.125", "2500.125"},
        {1.0 / 3.0, " .333333333333333", "0.333333333333333"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NumberWithSign(c.value), c.withSign) << c.value;
        EXPECT_EQ(PlainNumber(c.value), c.plain) << c.value;
    }
}

}  // namespace
}  // namespace korvane
