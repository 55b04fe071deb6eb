/*
 * Turns the text of /proc into figures about the running process. OwnProcess reads the files and
 * hands their text to ParseProcStat and BootTime, which do no input of their own and so can be run
 * on any text. Both split lines with Fields and convert them with Number, and an unusable figure
 * makes the result empty rather than zero. The boot time is read once and shared by later calls.
 */
#include "metrics/ProcessFacts.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korvane::metrics {

namespace {

// The whole text must be a number: "12a" stops before the "a" and gives nothing, as does an empty
// text.
std::optional<double> Number(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The fields are views into the text, which must outlive them. Runs of blanks count as one
// separator, so no field is empty.
std::vector<std::string_view> Fields(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find_first_not_of(" \t\n", at);
        if (start == std::string_view::npos) {
            break;
        }
        // The last field may have no blank after it; find_first_of then gives npos, which min cuts
        // to the end of the text.
        const std::size_t end = std::min(text.find_first_of(" \t\n", start), text.size());
        fields.push_back(text.substr(start, end - start));
        at = end;
    }
    return fields;
}

// Reads to the end of the stream, since files in /proc report no useful size. A file that cannot
// be opened gives an empty string, which the parsers turn into an empty result.
std::string ReadAll(const char* path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<double> CountOpenFiles() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        return std::nullopt;
    }
    double count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        // Skips "." and "..", the entries that are not descriptors. With 0, 1 and 2 open, opendir
        // adds one more, the count reaches 4 and 3 is returned.
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    ::closedir(dir);
    return count - 1;  // the one reading the folder
}

}  // namespace

std::optional<ProcessFacts> ParseProcStat(std::string_view line, double ticks, double pageBytes,
                                          double bootTime) {
    // The name is between the first '(' and the last ')': it may hold both.
    const std::size_t close = line.rfind(')');
    // Ticks are a divisor below, and sysconf gives -1 when it fails.
    if (close == std::string_view::npos || ticks <= 0) {
        return std::nullopt;
    }
    // Field n of the line (from 1, the name being field 2) is fields[n - 3].
    const std::vector<std::string_view> fields = Fields(line.substr(close + 1));
    // Field 14 is fields[11]. n must be at least 3, as the subtraction is unsigned.
    const auto field = [&](std::size_t n) {
        return fields.size() > n - 3 ? Number(fields[n - 3]) : std::nullopt;
    };
    const auto user = field(14), system = field(15), start = field(22), size = field(23),
               resident = field(24);
    if (!user || !system || !start || !size || !resident) {
        return std::nullopt;
    }
    ProcessFacts facts;
    // With 100 ticks per second, 250 user and 50 system ticks make 3 seconds. The start is counted
    // in ticks since boot: 12000 ticks after a boot time of 1000 give 1120. Resident memory is
    // counted in pages, virtual memory already in bytes.
    facts.cpuSeconds = (*user + *system) / ticks;
    facts.startTimeSeconds = bootTime + *start / ticks;
    facts.virtualBytes = *size;
    facts.residentBytes = *resident * pageBytes;
    return facts;
}

std::optional<double> BootTime(std::string_view procStat) {
    std::istringstream in{std::string(procStat)};
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string_view> fields = Fields(line);
        if (fields.size() == 2 && fields[0] == "btime") {
            return Number(fields[1]);
        }
    }
    return std::nullopt;
}

std::optional<ProcessFacts> OwnProcess() {
    // /proc/stat is long (a line per processor and interrupt); the boot time in it stays.
    static const std::optional<double> boot = BootTime(ReadAll("/proc/stat"));
    std::optional<ProcessFacts> facts =
        ParseProcStat(ReadAll("/proc/self/stat"), static_cast<double>(::sysconf(_SC_CLK_TCK)),
                      static_cast<double>(::sysconf(_SC_PAGESIZE)), boot.value_or(0));
    // The 0 passed above for an unknown boot time never gets out: without it the start time would
    // be wrong, so nothing is returned.
    if (!facts || !boot) {
        return std::nullopt;
    }
    // A failure here or at the limit below leaves only that figure empty; the others are still
    // returned.
    facts->openFds = CountOpenFiles();
    // The soft limit, which /proc/self/limits shows as "Max open files".
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        facts->maxFds = static_cast<double>(files.rlim_cur);
    }
    return facts;
}

}  // namespace korvane::metrics
