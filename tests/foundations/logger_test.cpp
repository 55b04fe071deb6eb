/*
 * Drives the message logger with a fake clock and a recording message box, then compares the bytes
 * it leaves in a temporary directory. A message first has to pass the level threshold, and is then
 * formatted as a tab-separated line. That line goes to the file of the message's own date, waits
 * in memory while the file has no name, or falls back to standard error when the file cannot be
 * written. The shared fixture names the file up front, so only the test of held lines builds
 * loggers without a name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TempDir.h"
#include "TimeZone.h"
#include "foundations/dtkBasicUtilities.h"
#include "foundations/qzMessageLogger.h"

namespace korvane {
namespace {

using testing::TempDir;

class Logger : public ::testing::Test {
  protected:
    // The zone is fixed first because log dates are local dates. Members are built in declaration
    // order, so the logger, declared last, finds the clock and boxes ready and is destroyed before
    // them.
    Logger() : utc("UTC0"), clock(1048334400.0), logger(clock, &boxes) {
        logger.SetLogdir(dir.path());
        logger.LetFileName("qzKorvane", 3);
    }

    std::string LogFile(const std::string& date) const { return dir / ("qzKorvane3.log_" + date); }

    testing::TimeZone utc;
    TempDir dir;
    FakeClock clock;  // 2003-03-22 12:00 UTC
    RecordingMessageBox boxes;
    qzMessageLogger logger;
};

TEST_F(Logger, WritesOneTabSeparatedLinePerMessage) {
    const DateTime noon = DateTime::FromParts(2003, 3, 22, 12);
    logger.WriteLogMessage(5, noon, "Korvane", 6000, "Form loading");
    logger.WriteLogMessage(5, noon.AddSeconds(1), "qzKorvane", -1, "Clearing 3 messages");
    EXPECT_EQ(logger.CurrentLogPath(), LogFile("20030322"));
    EXPECT_EQ(TempDir::Read(LogFile("20030322")),
              "2003-03-22 12:00:00\tKorvane\t06000\tForm loading\n"
              "2003-03-22 12:00:01\tqzKorvane\t99999\tClearing 3 messages\n");
}

TEST_F(Logger, CodesAreFiveDigits) {
    // Each row agrees with adding 100000 and keeping the last five characters, padded on the left
    // with zeros: -1 gives 99999, 123456 gives 223456 and so 23456, and -100005 gives -5, shown as
    // 000-5. For 2147483647 that sum no longer fits in 32 bits.
    const std::pair<int32_t, std::string> cases[] = {
        {6000, "06000"},       {7, "00007"},       {-1, "99999"},
        {123456, "23456"},     {0, "00000"},       {9030, "09030"},
        {2147483647, "83647"}, {-200000, "00000"}, {-2147483647 - 1, "83648"},
        {-100005, "000-5"},
    };
    for (const auto& [code, expected] : cases) {
        EXPECT_EQ(qzMessageLogger::FiveDigitCode(code), expected) << code;
    }
}

TEST_F(Logger, MidnightStartsTheNextDaysFile) {
    // The message's date picks the file, not the clock, which stays at noon on the 22nd. At
    // exactly midnight the stamp has no time part, so the second line begins with 2003-03-23
    // alone.
    logger.WriteLogMessage(5, DateTime::FromParts(2003, 3, 22, 23, 59, 59), "Korvane", -1, "late");
    logger.WriteLogMessage(5, DateTime::FromParts(2003, 3, 23), "Korvane", -1, "early");
    EXPECT_EQ(TempDir::Read(LogFile("20030322")), "2003-03-22 23:59:59\tKorvane\t99999\tlate\n");
    EXPECT_EQ(TempDir::Read(LogFile("20030323")), "2003-03-23\tKorvane\t99999\tearly\n");
    EXPECT_EQ(logger.CurrentLogPath(), LogFile("20030323"));
}

TEST_F(Logger, LevelBelowTheThresholdWritesNothing) {
    EXPECT_EQ(logger.LevelToLog(), 1);
    // The threshold starts at 1, so level 0 is dropped without even setting the current path.
    logger.WriteLogMessage(0, clock.Now(), "Korvane", 1, "quiet");
    EXPECT_EQ(logger.CurrentLogPath(), "");
    logger.SetLevelToLog(logger.Critical());
    logger.WriteLogMessage(logger.Warning(), "Korvane", 1, "quiet");
    EXPECT_EQ(dir.Listing(), "");
    logger.WriteLogMessage(5, "Korvane", 1, "loud");  // stamped by the clock
    EXPECT_EQ(TempDir::Read(LogFile("20030322")), "2003-03-22 12:00:00\tKorvane\t00001\tloud\n");
    EXPECT_EQ(logger.Notice(), 1);
}

TEST_F(Logger, TextIsWrittenUnescaped) {
    // Tabs and line ends in the text go out as they are, so one message may span several lines of
    // the log.
    logger.WriteLogMessage(5, clock.Now(), "Korvane", 7002, "a\tb\nc");
    EXPECT_EQ(TempDir::Read(LogFile("20030322")), "2003-03-22 12:00:00\tKorvane\t07002\ta\tb\nc\n");
}

TEST_F(Logger, AFarTooLongTextIsShortened) {
    const std::string kept(kLongestShownText, 'x');
    logger.WriteLogMessage(5, clock.Now(), "Korvane", -1, kept + std::string(1'000'000, 'y'));
    EXPECT_EQ(TempDir::Read(LogFile("20030322")),
              "2003-03-22 12:00:00\tKorvane\t99999\t" + kept + " ... (1000000 more bytes)\n");
}

TEST_F(Logger, NamesAndDirectory) {
    // Spaces are trimmed at both ends, then one closing slash is removed: /a// keeps a slash and /
    // becomes empty. Tabs stay. The slash before the file name is added even to an empty
    // directory.
    const std::pair<std::string, std::string> logdirs[] = {
        {"  /var/log/ew/  ", "/var/log/ew"},
        {"/a//", "/a/"},
        {"/", ""},
        {"", ""},
        {"  ", ""},
        {"\t/x", "\t/x"},
    };
    for (const auto& [given, stored] : logdirs) {
        logger.SetLogdir(given);
        EXPECT_EQ(logger.Logdir(), stored) << given;
    }
    logger.SetLogdir("");
    EXPECT_EQ(logger.DatedLogPath(DateTime::FromParts(2003, 3, 22)), "/qzKorvane3.log_20030322");

    logger.LetFileName("qzKorvane", 0);
    EXPECT_EQ(logger.Filename(), "qzKorvane0.log_");
    logger.LetFileName("qzKorvane", 255);
    EXPECT_EQ(logger.Filename(), "qzKorvane255.log_");
    logger.SetFilename("other.log_");
    EXPECT_EQ(logger.Filename(), "other.log_");
}

// A line that cannot be written goes to standard error, with one note of why, until the file
// can be written again.
TEST_F(Logger, LinesThatCannotBeWrittenGoToStandardError) {
    // A missing directory is not created. The first failure prints the note and then its line; the
    // second prints only its line, because the note marks the change of state.
    logger.SetLogdir(dir / "missing");
    ::testing::internal::CaptureStderr();
    logger.WriteLogMessage(5, clock.Now(), "Korvane", -1, "one");
    logger.WriteLogMessage(5, clock.Now(), "Korvane", -1, "two");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    EXPECT_EQ(err, "korvane: cannot write the log file " +
                       (dir / "missing/qzKorvane3.log_20030322") +
                       ": No such file or directory; log lines go to standard error until it can "
                       "be written\n"
                       "2003-03-22 12:00:00\tKorvane\t99999\tone\n"
                       "2003-03-22 12:00:00\tKorvane\t99999\ttwo\n");

    // The next write succeeds and the recovery is noted once. Lines one and two are not replayed
    // into the file.
    std::filesystem::create_directory(dir / "missing");
    ::testing::internal::CaptureStderr();
    logger.WriteLogMessage(5, clock.Now(), "Korvane", -1, "three");
    logger.WriteLogMessage(5, clock.Now(), "Korvane", -1, "four");
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "korvane: the log file " + (dir / "missing/qzKorvane3.log_20030322") +
                       " is written again\n");
    EXPECT_EQ(TempDir::Read(dir / "missing/qzKorvane3.log_20030322"),
              "2003-03-22 12:00:00\tKorvane\t99999\tthree\n"
              "2003-03-22 12:00:00\tKorvane\t99999\tfour\n");

    std::string file = dir.Write("plainfile", "x");
    logger.SetLogdir(file);
    ::testing::internal::CaptureStderr();
    logger.WriteLogMessage(5, clock.Now(), "Korvane", -1, "five");
    logger.InsertBlankLine();
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Not a directory"), std::string::npos) << err;
    EXPECT_NE(err.find("\tfive\n"), std::string::npos) << err;
    EXPECT_EQ(TempDir::Read(file), "x");
    EXPECT_TRUE(boxes.shown.empty());
}

// Lines written before the file has its name wait for it, keep their own times and never go
// to a file named by the date alone; lines never given a file end on standard error.
TEST_F(Logger, LinesBeforeTheNameWaitForIt) {
    TempDir logs;
    {
        qzMessageLogger early(clock);
        early.SetLogdir(logs.path());
        early.WriteLogMessage(5, DateTime::FromParts(2003, 3, 22, 11), "qzKorvane", -1, "first");
        early.WriteLogMessage(5, DateTime::FromParts(2003, 3, 22, 11, 0, 5), "Korvane", 9030,
                              "second");
        EXPECT_EQ(early.HeldLines(), 2u);
        EXPECT_EQ(logs.Listing(), "");
        // Held lines must reach the file ahead of the third one, so that it keeps the order of the
        // calls.
        early.LetFileName("qzKorvane", 4);
        early.WriteLogMessage(5, DateTime::FromParts(2003, 3, 22, 11, 0, 9), "Korvane", -1,
                              "third");
        EXPECT_EQ(early.HeldLines(), 0u);
        EXPECT_EQ(TempDir::Read(logs / "qzKorvane4.log_20030322"),
                  "2003-03-22 11:00:00\tqzKorvane\t99999\tfirst\n"
                  "2003-03-22 11:00:05\tKorvane\t09030\tsecond\n"
                  "2003-03-22 11:00:09\tKorvane\t99999\tthird\n");
    }
    ::testing::internal::CaptureStderr();
    {
        // The inner block ends the logger's life, which is what puts out its held lines, so the
        // captured text is read only after the block.
        qzMessageLogger unnamed(clock);
        unnamed.SetLogdir(logs.path());
        unnamed.WriteLogMessage(5, "qzKorvane", 7001, "Program terminating");
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "korvane: the log file never got its name; its lines were:\n"
              "2003-03-22 12:00:00\tqzKorvane\t07001\tProgram terminating\n");
    EXPECT_EQ(logs.Listing(), "qzKorvane4.log_20030322");
}

TEST_F(Logger, BlankLineAndBackupUseTodaysFile) {
    logger.WriteLogMessage(5, "Korvane", -1, "one");
    logger.InsertBlankLine();
    EXPECT_EQ(TempDir::Read(LogFile("20030322")),
              "2003-03-22 12:00:00\tKorvane\t99999\tone\n \t \t \t \n");
    EXPECT_EQ(logger.BackupFile(), LogFile("20030322") + ".000");
    EXPECT_EQ(TempDir::Read(LogFile("20030322") + ".000"), TempDir::Read(LogFile("20030322")));

    // The backup goes by the clock's date, not by the last file written. It looks for the file of
    // 23 March, finds none, returns an empty path and shows one box.
    clock.Advance(86400);  // nothing logged yet on the next day
    EXPECT_EQ(logger.BackupFile(), "");
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, LogFile("20030323") + " does not exist");
}

TEST_F(Logger, LoggingMessageBoxLogsAndTakesTheFirstButton) {
    // Show returns the first button at once: Ok by default, Yes for YesNo. The same text goes to
    // standard error and to the log, with the caption and a colon in front when one is given.
    LoggingMessageBox box(logger, "qzKorvane");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(box.Show("StartStop file x not found."), MessageBoxAnswer::Ok);
    EXPECT_EQ(box.Show("Delete?", "Watched directory", MessageBoxButtons::YesNo),
              MessageBoxAnswer::Yes);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "StartStop file x not found.\nWatched directory: Delete?\n");
    EXPECT_EQ(TempDir::Read(LogFile("20030322")),
              "2003-03-22 12:00:00\tqzKorvane\t99999\tStartStop file x not found.\n"
              "2003-03-22 12:00:00\tqzKorvane\t99999\tWatched directory: Delete?\n");
}

}  // namespace
}  // namespace korvane
