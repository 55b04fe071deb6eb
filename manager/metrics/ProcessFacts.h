// What every exporter tells of its own process: CPU time, memory, open
// files and start time, read from /proc as the standard client libraries
// read them.
#pragma once

#include <optional>
#include <string_view>

namespace korvane::metrics {

struct ProcessFacts {
    double cpuSeconds = 0;  // user and system time
    double residentBytes = 0;
    double virtualBytes = 0;
    double startTimeSeconds = 0;  // since 1970-01-01 00:00 UTC
    std::optional<double> openFds;
    std::optional<double> maxFds;  // the soft limit; empty when unlimited or not known
};

// The figures of a /proc/PID/stat line: ticks are the system clock's ticks
// per second, pages its page size, bootTime the "btime" of /proc/stat. The
// process name may hold blanks and parentheses; empty for a line too short
// or not numeric where figures belong.
std::optional<ProcessFacts> ParseProcStat(std::string_view line, double ticks, double pageBytes,
                                          double bootTime);

// The "btime" of the text of /proc/stat; empty without one.
std::optional<double> BootTime(std::string_view procStat);

// This process now; empty when /proc cannot be read.
std::optional<ProcessFacts> OwnProcess();

}  // namespace korvane::metrics
