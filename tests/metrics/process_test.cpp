// The process metrics read from /proc: the texts of a stat line and of
// /proc/stat, and this test's own process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "metrics/ProcessFacts.h"

namespace korvane::metrics {
namespace {

// The fields after the name: state, then fields 4 to 24 and a few beyond;
// utime 250, stime 125 ticks, starttime 12345 ticks, vsize 1e9, rss 10 pages.
constexpr const char* kAfterName =
    " S 1 1234 1234 0 -1 4194560 1500 0 0 0 250 125 7 9 20 0 3 0 12345 1000000000 10 "
    "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 2 0 0 0 0 0\n";

TEST(ProcessFacts, StatLinesWhateverTheNameHolds) {
    // A name may hold blanks and parentheses: the figures start after the last ')'.
    for (const std::string name : {"(korvane)", "(kv ) S 99 1)", "((x)) 7 8 9)", "()"}) {
        SCOPED_TRACE(name);
        const auto facts = ParseProcStat("1234 " + name + kAfterName, 100, 4096, 1797000000);
        ASSERT_TRUE(facts.has_value());
        EXPECT_DOUBLE_EQ(facts->cpuSeconds, 3.75);
        EXPECT_DOUBLE_EQ(facts->startTimeSeconds, 1797000123.45);
        EXPECT_EQ(facts->virtualBytes, 1e9);
        EXPECT_EQ(facts->residentBytes, 40960);
    }
}

TEST(ProcessFacts, LinesWithoutTheFiguresGiveNone) {
    const std::string full = std::string("1234 (korvane)") + kAfterName;
    for (const std::string& line :
         {std::string(), std::string("1234 korvane S 1"), std::string("1234 (korvane) S 1 2 3"),
          full.substr(0, full.find(" 10 1844")),  // cut before rss
          std::string("1234 (korvane) S 1 1234 1234 0 -1 4194560 1500 0 0 0 2x0 125 7 9 20 0 3 0 "
                      "12345 1000000000 10 1")}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(ParseProcStat(line, 100, 4096, 0).has_value());
    }
    EXPECT_FALSE(ParseProcStat(full, 0, 4096, 0).has_value()) << "no ticks per second";
}

TEST(ProcessFacts, BootTime) {
    EXPECT_EQ(BootTime("cpu  1 2 3\ncpu0 1 2 3\nintr 5\nbtime 1797000000\nprocesses 9\n"),
              1797000000);
    EXPECT_FALSE(BootTime("cpu  1 2 3\nbtimes 5\n").has_value());
}

TEST(ProcessFacts, ThisProcess) {
    const auto before = OwnProcess();
    ASSERT_TRUE(before.has_value());
    EXPECT_GT(before->residentBytes, 0);
    EXPECT_GE(before->virtualBytes, before->residentBytes);
    EXPECT_GE(before->cpuSeconds, 0);
    EXPECT_LE(before->startTimeSeconds, static_cast<double>(std::time(nullptr)) + 1);
    EXPECT_GT(before->startTimeSeconds, static_cast<double>(std::time(nullptr)) - 3600);
    ASSERT_TRUE(before->openFds.has_value());
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur == RLIM_INFINITY) {
        EXPECT_FALSE(before->maxFds.has_value());
    } else {
        EXPECT_EQ(before->maxFds, static_cast<double>(files.rlim_cur));
        EXPECT_LT(*before->openFds, *before->maxFds);
    }

    // One file more is one descriptor more: the folder read to count them is not one.
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto after = OwnProcess();
    ::close(fd);
    ASSERT_TRUE(after && after->openFds);
    EXPECT_EQ(*after->openFds, *before->openFds + 1);
    EXPECT_EQ(after->startTimeSeconds, before->startTimeSeconds);
}

}  // namespace
}  // namespace korvane::metrics
