// The two forms of the facts: the Prometheus text (checked by promtool and
// read back line by line) and the JSON status, which must agree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "metrics/Exposition.h"

namespace korvane::metrics {
namespace {

// Two modules (one with awkward names), a ring, a cleaned and a failed
// directory, and a directory never cleaned.
Facts Sample() {
    Facts facts;
    facts.version = "1.2.3";
    facts.installation = "INST_MEMPHIS";
    facts.identity = "Memphis \"Korvane\"";
    facts.host = "ew1";
    // The quarter second has an exact binary form, so the text and the JSON can both be compared
    // for equality without a tolerance. The other fractions in these facts (3.5, -1.25, 195.5, .5)
    // are exact too.
    facts.startTimeSeconds = 1797787522.25;
    facts.modules.push_back(
        {"MOD_PICK", "pick_ew", "pick.d", true, 3.5, 0, 12.0, ModuleCondition::Up, 10, 190, {}});
    // The names carry what the text form must escape (a quote, backslashes, a line feed) and a
    // byte that is not valid UTF-8 by itself. The dot after \xE9 also ends the hex escape; a
    // letter from a to f there would be read as part of it. The empty seventh value is the unknown
    // age of the last message.
    facts.modules.push_back({"MOD_\"Q\"",
                             "C:\\bin\\x",
                             "line\nbreak \xE9.d",
                             false,
                             200,
                             7,
                             {},
                             ModuleCondition::NotBack,
                             10,
                             190,
                             195.5});
    // Both counters exceed 32 bits, so a narrowing on the way to either form would show. They stay
    // below 2^53, so the comparison through double in JsonHoldsTheSameFacts loses nothing.
    facts.rings.push_back({"WAVE_RING", 123456789012ull, 98765432109876ull, 4, true, {}});
    // An unreadable ring keeps its last counts beside the reason, so it still has a value for each
    // ring metric and adds as many comparisons as WAVE_RING.
    facts.rings.push_back({"GONE_RING", 5, 500, 1, false, "ring 1015 does not exist"});
    CleaningSummary ok{1797787000, true, true, 3, 3e9, 5.5e10, 0, 0, "/data", 1e11};
    // The failed cleaning names another drive with its own free space, so "/" must appear among
    // the drives although no cleaning there succeeded.
    CleaningSummary failed{1797787001, false, false, 0, 0, 5.4e10, 0, 0, "/", 2e11};
    facts.directories.push_back({"/data", "*.dat", ok});
    facts.directories.push_back({"/gone", "*.*", failed});
    facts.directories.push_back({"/new", "*.*", std::nullopt});
    // Derived from the directories, so this has to come after the last push_back above. The result
    // is two drives, /data and /, since /new has no cleaning to tell its drive.
    facts.drives = DrivesOf(facts.directories);
    facts.timeSeconds = 1797787600.5;
    // Set for the first module alone; the second stays without an offset, and
    // LabelsAreEscapedAndUnknownValuesLeftOut relies on its sample being absent.
    facts.modules[0].heartbeatClockOffsetSeconds = -1.25;
    return facts;
}

// A process whose limit of open files is unlimited.
ProcessFacts Process() {
    // maxFds is not assigned and so stays empty, which stands for the missing limit.
    // PromtoolFindsNothingToLint fills it in to get that sample as well.
    ProcessFacts process;
    process.cpuSeconds = 12.5;
    process.residentBytes = 40960;
    process.virtualBytes = 1e9;
    process.startTimeSeconds = 1797787522.25;
    process.openFds = 17;
    return process;
}

// Every sample line "name{labels} value" of the text, by name and labels.
std::map<std::string, std::string> Samples(const std::string& text) {
    std::map<std::string, std::string> samples;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // Split at the last blank, not the first: label values may hold blanks, as in
        // identity="Memphis \"Korvane\"", while the value after them has none.
        const size_t blank = line.rfind(' ');
        // The key is the name with its labels exactly as written, escapes included, so lookups
        // must spell the label order and the escapes the same way. A repeated key would keep the
        // later value.
        samples[line.substr(0, blank)] = line.substr(blank + 1);
    }
    return samples;
}

TEST(Exposition, EveryMetricHasItsHelpAndTypeBeforeItsSamples) {
    Facts facts = Sample();
    facts.process = Process();
    const std::string text = PrometheusText(facts);
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // Index of the next line not yet accounted for. The walk moves forward through the text once,
    // so the metrics must come in the order of kMetrics, and whatever is left at the end must be
    // the process block.
    size_t at = 0;
    for (const MetricRow& row : kMetrics) {
        SCOPED_TRACE(row.name);
        // An assertion that stops the test, because the two lines read next would otherwise lie
        // past the end of the vector.
        ASSERT_LT(at + 1, lines.size());
        EXPECT_EQ(lines[at], "# HELP " + std::string(row.name) + " " + row.help);
        EXPECT_EQ(lines[at + 1], "# TYPE " + std::string(row.name) + " " +
                                     (row.type == MetricType::Counter ? "counter" : "gauge"));
        at += 2;
        // May run zero times: a metric without samples still has its two header lines. The next
        // '#' line ends the group, and for the last row that is the first line of the process
        // block.
        while (at < lines.size() && lines[at][0] != '#') {
            // rfind with position 0 is a test for "starts with". The character after the name is
            // part of it, so a longer name with the same beginning does not pass: metrics of
            // process scope have no labels and go straight to the blank, the others open a brace.
            EXPECT_EQ(lines[at].rfind(
                          std::string(row.name) + (row.scope == Scope::Process ? " " : "{"), 0),
                      0u)
                << lines[at];
            ++at;
        }
    }
    // Then the process's own metrics, each with its HELP and TYPE, under the
    // names every exporter gives them; an unlimited number of files has no
    // sample.
    const std::vector<std::string> process(lines.begin() + static_cast<std::ptrdiff_t>(at),
                                           lines.end());
    // The whole remainder is compared, so an extra line, a missing one or a changed order fails.
    // Note 1e9 written as 1000000000, without an exponent.
    const std::vector<std::string> expected = {
        "# HELP process_cpu_seconds_total User and system CPU time spent in seconds.",
        "# TYPE process_cpu_seconds_total counter",
        "process_cpu_seconds_total 12.5",
        "# HELP process_resident_memory_bytes Resident memory size in bytes.",
        "# TYPE process_resident_memory_bytes gauge",
        "process_resident_memory_bytes 40960",
        "# HELP process_virtual_memory_bytes Virtual memory size in bytes.",
        "# TYPE process_virtual_memory_bytes gauge",
        "process_virtual_memory_bytes 1000000000",
        "# HELP process_open_fds Number of open file descriptors.",
        "# TYPE process_open_fds gauge",
        "process_open_fds 17",
        "# HELP process_max_fds Maximum number of open file descriptors.",
        "# TYPE process_max_fds gauge",
        "# HELP process_start_time_seconds Start time of the process since 1970-01-01 00:00 UTC "
        "in seconds.",
        "# TYPE process_start_time_seconds gauge",
        "process_start_time_seconds 1797787522.25",
    };
    EXPECT_EQ(process, expected);
    // Checked on the text itself because getline drops the line ends and would hide a missing last
    // one, which the Prometheus text format requires.
    EXPECT_EQ(text.back(), '\n');
    // Without /proc the block is left out whole.
    EXPECT_EQ(PrometheusText(Sample()).find("process_"), std::string::npos);
}

TEST(Exposition, LabelsAreEscapedAndUnknownValuesLeftOut) {
    const auto samples = Samples(PrometheusText(Sample()));
    // In the raw string a backslash is a character of its own, so \n here is the two-character
    // escape found in the text, not a line feed. The é needs an ordinary literal, since a raw one
    // would not turn \xC3\xA9 into bytes; the compiler joins the three pieces.
    const std::string odd = R"({module="MOD_\"Q\"",program="C:\\bin\\x",input_file="line\nbreak )"
                            "\xC3\xA9"  // Latin-1 é as UTF-8
                            R"(.d"})";
    EXPECT_EQ(samples.at("korvane_module_up" + odd), "0");
    EXPECT_EQ(samples.at("korvane_module_restart_requests_total" + odd), "7");
    // An unknown value must have no line at all, hence count instead of at, which would throw for
    // the missing key. A 0 here would claim that a message has just arrived.
    EXPECT_EQ(samples.count("korvane_module_last_message_age_seconds" + odd), 0u);
    const std::string pick = R"({module="MOD_PICK",program="pick_ew",input_file="pick.d"})";
    EXPECT_EQ(samples.at("korvane_module_up" + pick), "1");
    EXPECT_EQ(samples.at("korvane_module_heartbeat_age_seconds" + pick), "3.5");
    EXPECT_EQ(samples.at("korvane_module_last_message_age_seconds" + pick), "12");
    EXPECT_EQ(samples.at(R"(korvane_ring_received_bytes_total{ring="WAVE_RING"})"),
              "98765432109876");
    // The fact is in the labels; the value of such an info metric is a constant 1.
    EXPECT_EQ(samples.at(R"(korvane_build_info{version="1.2.3"})"), "1");
    EXPECT_EQ(samples.at(R"(korvane_installation_info{installation="INST_MEMPHIS",)"
                         R"(identity="Memphis \"Korvane\"",host="ew1",version="1.2.3"})"),
              "1");
    EXPECT_EQ(samples.at("korvane_start_time_seconds"), "1797787522.25");
    EXPECT_EQ(samples.at("korvane_time_seconds"), "1797787600.5");
    EXPECT_EQ(samples.at("korvane_module_heartbeat_clock_offset_seconds" + pick), "-1.25");
    EXPECT_EQ(samples.count("korvane_module_heartbeat_clock_offset_seconds" + odd), 0u);
    // 1e11 has to come out in plain digits. The drive samples go back to the two cleaning
    // summaries in Sample, by way of DrivesOf.
    EXPECT_EQ(samples.at(R"(korvane_drive_size_bytes{drive="/data"})"), "100000000000");
    EXPECT_EQ(samples.at(R"(korvane_drive_free_bytes{drive="/data"})"), "55000000000");
    EXPECT_EQ(samples.at(R"(korvane_drive_free_bytes{drive="/"})"), "54000000000");
    EXPECT_EQ(samples.at(R"(korvane_watched_directory_files{directory="/data",mask="*.dat"})"),
              "3");
    EXPECT_EQ(samples.at(R"(korvane_watched_directory_bytes{directory="/data",mask="*.dat"})"),
              "3000000000");
    // A failed cleaning has a time, a result and free space, but no files.
    EXPECT_EQ(samples.count(R"(korvane_watched_directory_files{directory="/gone",mask="*.*"})"),
              0u);
    // A known failure is a sample with value 0, unlike an unknown value, which has no sample.
    EXPECT_EQ(
        samples.at(
            R"(korvane_watched_directory_last_cleaning_success{directory="/gone",mask="*.*"})"),
        "0");
    EXPECT_EQ(
        samples.at(R"(korvane_watched_directory_drive_free_bytes{directory="/gone",mask="*.*"})"),
        "54000000000");
    // A directory never cleaned has no sample at all.
    for (const auto& [name, value] : samples) {
        // The labels are part of the key, so searching the key finds the directory under whatever
        // metric it might appear.
        EXPECT_EQ(name.find("/new"), std::string::npos) << name;
    }
}

// One sample per drive, whichever of its directories was cleaned last, in
// any order; a drive whose size is not known has none.
TEST(Facts, EachDriveOnceAsItsLatestCleaningFoundIt) {
    // Builds a cleaning with the given time and free space; the root and the size of the drive are
    // set by name afterwards, so the fields between need no values here.
    const auto cleaned = [](double at, std::string root, double size, double free) {
        CleaningSummary summary{at, true, true, 1, 1, free};
        summary.DriveRoot = std::move(root);
        summary.DriveSizeBytes = size;
        return std::optional<CleaningSummary>(summary);
    };
    // The three cleanings of /data are at 100, 200 and 50, with the newest in the middle. Taking
    // the first entry would give 5e10 free and the last 9e10; the time decides, so 4e10 is right.
    const std::vector<DirectoryFacts> directories = {
        {"/data/a", "*.*", cleaned(100, "/data", 1e11, 5e10)},
        {"/data/b", "*.*", cleaned(200, "/data", 1e11, 4e10)},
        {"/data/c", "*.*", cleaned(50, "/data", 1e11, 9e10)},  // older than b's
        {"/stat", "*.*", cleaned(300, "/", 0, 0)},             // statvfs failed
        {"/bare", "*.*", cleaned(300, "", 0, 0)},              // no drive service
        {"/new", "*.*", std::nullopt},
        {"/home/x", "*.*", cleaned(10, "/home", 2e12, 1e12)},
    };
    const std::vector<DriveFacts> drives = DrivesOf(directories);
    // Stops the test on a wrong count, since the lines below index both elements. Two remain of
    // seven directories: /data and /home, after the zero size, the empty root and the missing
    // cleaning have dropped out.
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].drive, "/data");
    EXPECT_EQ(drives[0].sizeBytes, 1e11);
    EXPECT_EQ(drives[0].freeBytes, 4e10);
    EXPECT_EQ(drives[1].drive, "/home");
    EXPECT_EQ(drives[1].freeBytes, 1e12);
}

TEST(Exposition, SampleValues) {
    // The cases rule out a fixed number of digits: six significant ones would turn
    // 1797787522.340426 into 1.79779e+09, and seventeen would turn 0.1 into 0.10000000000000001.
    // The last three are the spellings Prometheus uses, not the nan and inf of printf.
    const std::pair<double, const char*> cases[] = {
        {0, "0"},
        {-3, "-3"},
        {2.5, "2.5"},
        {1797787522.340426, "1797787522.340426"},
        {1e20, "1e+20"},
        {0.1, "0.1"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "+Inf"},
        {-std::numeric_limits<double>::infinity(), "-Inf"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(SampleValue(value), text);
    }
}

// Both forms hold the same facts: every JSON value is the sample of the
// same metric and labels, and every sample has its JSON value.
TEST(Exposition, JsonHoldsTheSameFacts) {
    const Facts facts = Sample();
    // Both forms are made from one Facts object that already holds its time, so a difference
    // between them cannot come from a clock read twice.
    const auto samples = Samples(PrometheusText(facts));
    const nlohmann::json json = StatusJson(facts);
    // at throws for a missing key and so fails the test, whereas operator[] on a const json has
    // undefined behaviour there.
    EXPECT_EQ(json.at("korvane").at("version"), "1.2.3");
    EXPECT_EQ(json.at("korvane").at("installation"), "INST_MEMPHIS");
    EXPECT_EQ(json.at("korvane").at("identity"), "Memphis \"Korvane\"");
    EXPECT_EQ(json.at("korvane").at("host"), "ew1");
    EXPECT_EQ(json.at("korvane").at("start_time_seconds"), 1797787522.25);
    EXPECT_EQ(json.at("korvane").at("time_seconds"), 1797787600.5);
    EXPECT_EQ(json.at("watched_directories").at(0).at("drive"), "/data");
    // /new was never cleaned, so its drive is unknown. The key is still there and holds null,
    // where the text form leaves the sample out.
    EXPECT_TRUE(json.at("watched_directories").at(2).at("drive").is_null());

    const nlohmann::json& pick = json.at("modules").at(0);
    EXPECT_EQ(pick.at("module"), "MOD_PICK");
    EXPECT_EQ(pick.at("program"), "pick_ew");
    EXPECT_EQ(pick.at("input_file"), "pick.d");
    EXPECT_EQ(pick.at("up"), true);
    EXPECT_EQ(pick.at("heartbeat_age_seconds"), 3.5);
    // Zero requests is a known number and must not turn into null, unlike the restart age below,
    // which does not exist for this module.
    EXPECT_EQ(pick.at("restart_requests_total"), 0);
    EXPECT_EQ(pick.at("last_message_age_seconds"), 12);
    EXPECT_EQ(pick.at("state"), "up");
    EXPECT_EQ(pick.at("allowance_seconds"), 190);
    EXPECT_TRUE(pick.at("restart_age_seconds").is_null());
    EXPECT_EQ(pick.at("waiting"), false);
    const nlohmann::json& odd = json.at("modules").at(1);
    EXPECT_EQ(odd.at("module"), "MOD_\"Q\"");
    // The json value holds the line feed itself; escaping belongs to writing it out. The Latin-1
    // byte must already be UTF-8, because the library's dump throws on invalid UTF-8 by default.
    EXPECT_EQ(odd.at("input_file"), "line\nbreak \xC3\xA9.d");
    EXPECT_EQ(odd.at("state"), "did not come back");
    EXPECT_EQ(odd.at("restart_age_seconds"), 195.5);
    EXPECT_EQ(odd.at("up"), false);
    EXPECT_TRUE(odd.at("last_message_age_seconds").is_null());
    const nlohmann::json& ring = json.at("rings").at(0);
    EXPECT_EQ(ring.at("ring"), "WAVE_RING");
    EXPECT_EQ(ring.at("received_messages_total"), 123456789012ull);
    EXPECT_EQ(ring.at("received_bytes_total"), 98765432109876ull);
    EXPECT_EQ(ring.at("message_kinds"), 4);
    EXPECT_EQ(ring.at("readable"), true);
    EXPECT_TRUE(ring.at("unreadable_reason").is_null());
    const nlohmann::json& gone = json.at("rings").at(1);
    EXPECT_EQ(gone.at("readable"), false);
    EXPECT_EQ(gone.at("unreadable_reason"), "ring 1015 does not exist");
    EXPECT_EQ(samples.at(R"(korvane_ring_readable{ring="GONE_RING"})"), "0");
    EXPECT_EQ(samples.at(R"(korvane_ring_readable{ring="WAVE_RING"})"), "1");
    EXPECT_EQ(json.at("watched_directories").size(), 3u);

    // Counts the comparisons made, so that the loops below cannot pass by finding nothing to
    // compare.
    size_t compared = 0;
    for (const MetricRow& row : kMetrics) {
        const char* list = row.scope == Scope::Module      ? "modules"
                           : row.scope == Scope::Ring      ? "rings"
                           : row.scope == Scope::Directory ? "watched_directories"
                           : row.scope == Scope::Drive     ? "drives"
                                                           : nullptr;
        // Metrics of process scope have no list in the JSON; their values stand under "korvane"
        // and are checked one by one above.
        if (list == nullptr) {
            continue;
        }
        // Samples of this metric in the text. The brace keeps out longer names with the same
        // beginning, and the comparison adds 1 when true.
        size_t shown = 0;
        for (const auto& [name, value] : samples) {
            shown += name.rfind(std::string(row.name) + "{", 0) == 0;
        }
        // Values of this metric in the JSON that are not null. It has to equal the number of
        // samples, so neither form may show a fact that the other leaves out.
        size_t known = 0;
        for (const nlohmann::json& item : json.at(list)) {
            const nlohmann::json& value = item.at(row.jsonKey);
            if (value.is_null()) {
                continue;
            }
            ++known;
            // The text writes booleans as 1 and 0, so they are converted before comparing:
            // readable false of GONE_RING becomes 0 and matches its sample "0".
            const double number =
                value.is_boolean() ? (value.get<bool>() ? 1 : 0) : value.get<double>();
            bool found = false;
            for (const auto& [name, text] : samples) {
                if (name.rfind(std::string(row.name) + "{", 0) == 0 && std::stod(text) == number) {
                    found = true;
                }
            }
            EXPECT_TRUE(found) << row.name << " " << value;
            ++compared;
        }
        EXPECT_EQ(shown, known) << row.name;
    }
    // Modules, rings, directories and drives in turn. For directories it is five values for /data,
    // three for /gone, which lacks files and bytes, and none for /new; for drives, a size and a
    // free space for each of two. A new metric in the table or a new item in Sample changes these
    // numbers.
    EXPECT_EQ(compared, 10u + 8u + 8u + 4u);
}

// The document is written as text: control bytes are escaped, values JSON
// cannot hold are null, and the layout is the library's own indented form.
TEST(Exposition, JsonTextReadsBackAsWritten) {
    Facts facts = Sample();
    // \x01 and \x1f may not stand raw inside a JSON string, so parse would throw if the writer let
    // them through.
    facts.modules[0].program = "tab\there\x01\x1f";
    facts.modules[0].heartbeatAgeSeconds = std::numeric_limits<double>::quiet_NaN();
    facts.modules[0].restartAgeSeconds = std::numeric_limits<double>::infinity();
    // An empty list must still be written as an array, so a reader of the document can loop over
    // it without a special case.
    facts.rings.clear();
    const std::string text = StatusJsonText(facts);
    // Parsing sorts the keys, so the text cannot be compared byte for byte with a new dump. The
    // same keys and values in another order take the same number of bytes, which is why the sizes
    // are compared below.
    const nlohmann::json json = nlohmann::json::parse(text);
    EXPECT_EQ(json.at("modules").at(0).at("program"), "tab\there\x01\x1f");
    EXPECT_TRUE(json.at("modules").at(0).at("heartbeat_age_seconds").is_null());
    EXPECT_TRUE(json.at("modules").at(0).at("restart_age_seconds").is_null());
    EXPECT_EQ(json.at("modules").at(1).at("input_file"), "line\nbreak \xC3\xA9.d");
    EXPECT_EQ(json.at("rings"), nlohmann::json::array());
    // Keys in the table's order, not sorted, but laid out as the library indents.
    EXPECT_EQ(text.size(), json.dump(2).size() + 1);
    // This line feed is the one byte added to the library's size above.
    EXPECT_EQ(text.back(), '\n');
}

TEST(Exposition, PromtoolFindsNothingToLint) {
    // The process id keeps test processes running side by side from writing to the same file.
    const std::string file = testing::TempDir() + "/metrics-" + std::to_string(getpid()) + ".txt";
    Facts facts = Sample();
    facts.process = Process();
    // With a limit set, process_max_fds has a sample too, and promtool sees the block complete.
    facts.process->maxFds = 1024;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before promtool opens it.
    std::ofstream(file) << PrometheusText(facts);
    // Lint messages may go to the error stream; joining it to the output puts them in the pipe and
    // so in the failure message. Without promtool on the path the shell's own error arrives the
    // same way.
    const std::string command = "promtool check metrics < " + file + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    // fread returns 0 at the end of the output, which ends the loop. The buffer is not terminated,
    // so the length goes along with it.
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) {
        output.append(buffer, n);
    }
    // Waits for the command and returns its wait status, which is 0 when it exited with 0. The
    // output is read to its end first, so the command cannot block on a full pipe.
    const int status = pclose(pipe);
    std::remove(file.c_str());
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "");
}

}  // namespace
}  // namespace korvane::metrics
