/*
 * Builds configuration reports from copies of fixture installations and checks them as a struct,
 * as JSON and as text. A test usually copies an installation into a temporary folder, passes its
 * settings path, a made-up environment and a fake clock to BuildConfigReport, and hands the result
 * to ConfigReportJson or ConfigReportText. The expected rows and counts mirror the fixture files,
 * so a change to those files must be matched here. One test starts from an empty folder to pin the
 * defaults, and the last runs the real tool through a shell.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "../foundations/TempDir.h"
#include "Fixtures.h"
#include "foundations/Clock.h"
#include "installation/ConfigReport.h"

namespace korvane {
namespace {

using nlohmann::json;
using testing::TempDir;

// A copy of one fixture installation with a settings file naming its startstop file.
struct Installation {
    explicit Installation(const std::string& name, const std::string& startstop) {
        // Without a recursive option this copies the files directly in the fixture folder and no
        // subfolders. Working on a copy lets a test overwrite a file without touching the fixture.
        std::filesystem::copy(testing::DataFile(name), dir.path());
        settings = dir.Write("check.ini", "[Korvane]\nStartStopIniFile=" + startstop + "\n");
    }

    // The lookup answers an empty string for a name that is not in the table, so an unset variable
    // and an empty one look the same to the report.
    EnvironmentLookup Env(const std::string& installation) const {
        std::map<std::string, std::string> values = {
            {"EW_PARAMS", dir.path()},         {"EW_HOME", "/opt/ew"},
            {"EW_INSTALLATION", installation}, {"EW_LOG", dir / "log"},
            {"PATH", "/usr/bin:/opt/ew/bin"},
        };
        // The table is captured by value because the returned function outlives this call.
        return [values](const std::string& name) {
            auto it = values.find(name);
            return it == values.end() ? std::string() : it->second;
        };
    }

    TempDir dir;
    std::string settings;
};

// Flattens one field of a row array for comparison in a single expectation. The key must be
// present in the rows, since operator[] on a const json object has no defined result for a missing
// one.
std::vector<std::string> Column(const json& rows, const char* key) {
    std::vector<std::string> values;
    for (const json& row : rows) {
        // dump would put quotes around a string, so strings are taken as they are and only other
        // values are dumped: the number 1035 becomes "1035".
        values.push_back(row[key].is_string() ? row[key].get<std::string>() : row[key].dump());
    }
    return values;
}

// Matches a part of the message, so a test need not spell out the system's error text that may
// follow the path.
bool HasProblem(const json& report, const std::string& part) {
    for (const json& p : report["problems"]) {
        if (p.get<std::string>().find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(ConfigReport, StockInstallationShowsWhatTheFilesSay) {
    Installation inst("ew-stock", "startstop_nt.d");
    FakeClock clock;
    json report =
        ConfigReportJson(BuildConfigReport(inst.settings, inst.Env("INST_MEMPHIS"), clock));

    // Comparing the whole key set also catches a section that was added, not only one that is
    // gone.
    std::set<std::string> keys;
    for (const auto& [key, value] : report.items()) {
        keys.insert(key);
    }
    EXPECT_EQ(keys, (std::set<std::string>{"environment", "names", "startstop", "problems"}));
    // Env supplies five names but eight are listed: a variable without a value still gets its row,
    // as SYS_NAME does with an empty string.
    EXPECT_EQ(report["environment"].size(), 8u);
    EXPECT_EQ(report["environment"]["EW_PARAMS"], inst.dir.path());
    // Env gives PATH as /usr/bin:/opt/ew/bin; only the second folder is expected in the report.
    EXPECT_EQ(report["environment"]["PATH"], "/opt/ew/bin");
    EXPECT_EQ(report["environment"]["SYS_NAME"], "");
    EXPECT_EQ(report["names"]["rings"].size(), 10u);
    EXPECT_EQ(report["names"]["modules"].size(), 149u);
    EXPECT_EQ(report["names"]["messages"].size(), 51u);
    EXPECT_EQ(report["names"]["installations"].size(), 184u);
    EXPECT_EQ(report["names"]["rings"][0], (json{{"name", "WAVE_RING"}, {"id", 1000}}));
    // Global entries come first: message types 0..99 before the local 100..255.
    EXPECT_EQ(report["names"]["messages"][0]["id"], 0);

    const json& startstop = report["startstop"];
    EXPECT_EQ(startstop["file"], inst.dir / "startstop_nt.d");
    EXPECT_EQ(Column(startstop["rings"], "name"),
              (std::vector<std::string>{"AD_RING", "WAVE_RING", "PICK_RING", "HYPO_RING"}));
    EXPECT_EQ(Column(startstop["rings"], "key"),
              (std::vector<std::string>{"1035", "1000", "1005", "1015"}));
    EXPECT_EQ(Column(startstop["rings"], "size"), (std::vector<std::string>(4, "1024")));
    const json& modules = startstop["modules"];
    EXPECT_EQ(
        Column(modules, "executable"),
        (std::vector<std::string>{"StartStop.exe", "statmgr", "pick_ew", "binder", "eqproc"}));
    // The first row stands for the startstop program itself, with the startstop file as its input.
    // The whole object is compared, so an extra or missing field fails too.
    EXPECT_EQ(modules[0], (json{{"executable", "StartStop.exe"},
                                {"input_file", "startstop_nt.d"},
                                {"module_name", "MOD_STARTSTOP"},
                                {"module_id", 131},
                                {"inst_name", "INST_MEMPHIS"},
                                {"inst_id", 6},
                                {"heartbeat_interval", 15}}));
    // binder and eqproc have no readable input file, as the problems below show, so their names
    // stay empty and their heartbeats 0.
    EXPECT_EQ(Column(modules, "module_name"),
              (std::vector<std::string>{"MOD_STARTSTOP", "MOD_STATMGR", "MOD_PICK_EW", "", ""}));
    EXPECT_EQ(Column(modules, "heartbeat_interval"),
              (std::vector<std::string>{"15", "0", "30", "0", "0"}));
    EXPECT_EQ(modules[2]["module_id"], 99);
    EXPECT_TRUE(HasProblem(report, "Error reading " + (inst.dir / "binder.d")));
    EXPECT_TRUE(HasProblem(report, "Error reading " + (inst.dir / "eqproc.d")));
    // The exact count makes sure that the two unreadable files are the only complaints.
    EXPECT_EQ(report["problems"].size(), 2u) << report["problems"].dump(1);
}

TEST(ConfigReport, MemphisInstallationReportsWhatIsMissing) {
    Installation inst("ew-memphis", "startstop_nt.d");
    FakeClock clock;
    json report =
        ConfigReportJson(BuildConfigReport(inst.settings, inst.Env("INST_MEMPHIS"), clock));
    EXPECT_TRUE(HasProblem(report, inst.dir / "earthworm_global.d"));
    EXPECT_TRUE(
        HasProblem(report, "EW_INSTALLATION INST_MEMPHIS is not in the installation table"));
    // With no installation table loaded, INST_MEMPHIS cannot be resolved, which is why the
    // module's inst_id below is 255.
    EXPECT_TRUE(report["names"]["installations"].empty());
    const json& startstop = report["startstop"];
    EXPECT_EQ(Column(startstop["rings"], "name"),
              (std::vector<std::string>{"WAVE_RING", "SCN_RING", "PICK_RING", "HYPO_RING",
                                        "STATUS_RING"}));
    EXPECT_EQ(Column(startstop["rings"], "size"),
              (std::vector<std::string>{"1024", "1024", "1024", "1024", "128"}));
    // The copystatus processes are not supervised and do not appear.
    EXPECT_EQ(Column(startstop["modules"], "executable"),
              (std::vector<std::string>{"StartStop.exe", "statmgr", "wave_serverV", "pick_ew",
                                        "binder_ew", "eqproc", "scn2scnl", "tankplayer", "localmag",
                                        "carlstatrig", "carlsubtrig", "ew2file"}));
    EXPECT_EQ(startstop["modules"][2]["heartbeat_interval"], 30);  // HeartBeatInt
    EXPECT_EQ(startstop["modules"][2]["inst_id"], 255);
}

TEST(ConfigReport, MissingStartStopFileAndDefaults) {
    TempDir dir;
    FakeClock clock;
    // An empty settings path makes the report fall back to default file names under EW_PARAMS, in
    // a folder that holds nothing.
    ConfigReport report =
        BuildConfigReport("", testing::FakeEnvironment({{"EW_PARAMS", dir.path()}}), clock);
    EXPECT_EQ(report.startstopFile, dir / "StartStop_nt.d");
    EXPECT_TRUE(report.rings.empty());
    // Even without a startstop file the row for StartStop.exe is there. ASSERT guards the index on
    // the next line.
    ASSERT_EQ(report.modules.size(), 1u);
    EXPECT_EQ(report.modules[0].executable, "StartStop.exe");
    std::string text = ConfigReportText(report);
    // The last element is wrapped in std::string because a braced list in a range-for needs
    // elements of one type.
    for (const std::string& part : {"Startstop input " + (dir / "StartStop_nt.d") + " not found.",
                                    "settings file " + (dir / "qzKorvane.ini"), dir / "earthworm.d",
                                    std::string("EW_INSTALLATION is not set")}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));  // a check writes nothing
}

// The files are 8-bit text; JSON must be UTF-8, so a Latin-1 name is converted, not fatal.
TEST(ConfigReport, LatinOneTextBecomesUtf8InJson) {
    Installation inst("ew-stock", "startstop_nt.d");
    // The escape ends after e9 because u is not a hex digit, so the file holds the single byte E9.
    inst.dir.Write("pick_ew.d", "MyModId=MOD_R\xe9union\nHeartbeatInt 30\n");
    FakeClock clock;
    json report =
        ConfigReportJson(BuildConfigReport(inst.settings, inst.Env("INST_MEMPHIS"), clock));
    // dump throws on text that is not valid UTF-8, so getting past this line is part of the check.
    // Byte E9 must come out as the pair C3 A9.
    std::string text = report.dump();
    EXPECT_NE(text.find("MOD_R\xc3\xa9union"), std::string::npos);
    // The converted name is in no table, hence the id 255.
    EXPECT_EQ(report["startstop"]["modules"][2]["module_id"], 255);
}

TEST(ConfigReport, TextListsRowsInTheWindowLayout) {
    Installation inst("ew-phaseworm", "startstop_unix.d");
    FakeClock clock;
    ConfigReport report = BuildConfigReport(inst.settings, inst.Env("INST_UNKNOWN"), clock);
    std::string text = ConfigReportText(report);
    // The blanks belong to the expected text: they pin the column widths and tell this row of the
    // name table from the ring row checked next.
    EXPECT_NE(text.find("  PICK_RING                        1000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  PICK_RING            1000    8192k   missing\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Ring format own (KV_RING_FORMAT)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  statmgr                  statmgr.d\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  EW_HOME=/opt/ew\n"), std::string::npos) << text;
}

// The tool prints the same report, as JSON with --json.
TEST(ConfigReport, ToolPrintsTheReport) {
    const std::string tool = KV_CHECK_CONFIG_TOOL;
    Installation inst("ew-stock", "startstop_nt.d");
    // Runs the tool once, returns what it printed and leaves the wait status in status.
    auto run = [&](const std::string& args, int& status) {
        // env -i empties the environment, so variables of the person running the tests cannot
        // change the report. Error output joins the normal output, so a stray message would also
        // break the JSON parse.
        std::string command = "env -i EW_PARAMS=" + inst.dir.path() +
                              " EW_INSTALLATION=INST_MEMPHIS " + tool + " " + args + " 2>&1";
        std::string output;
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            output.append(buffer, n);
        }
        // pclose gives the wait status of the shell, which is 0 only when the command exited with
        // 0.
        status = pclose(pipe);
        return output;
    };
    int status = -1;
    json report = json::parse(run("--json " + inst.settings, status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(report["startstop"]["modules"].size(), 5u);
    EXPECT_EQ(report["environment"]["EW_INSTALLATION"], "INST_MEMPHIS");
    std::string text = run(inst.settings, status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(text.find("Active modules (5)"), std::string::npos) << text;
    run("--bogus", status);
    EXPECT_NE(status, 0);
}

}  // namespace
}  // namespace korvane
