// The settings file as the configuration check reads it: every key and section that Korvane
// does not know is a problem with its line and the known name nearest to it, and every value
// that is read otherwise than written says what it is read as.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../foundations/TempDir.h"
#include "../installation/Fixtures.h"
#include "../support/RunCommand.h"
#include "check/ConfigReport.h"
#include "foundations/Clock.h"
#include "installation/SettingsKeys.h"
#include "ringaccess/RingControl.h"

namespace korvane {
namespace {

using testing::TempDir;

// The stock installation with a settings file of these lines after its StartStopIniFile line.
struct Installation {
    explicit Installation(const std::string& lines) {
        std::filesystem::copy(testing::DataFile("ew-stock"), dir.path());
        std::filesystem::create_directory(dir / "log");
        settings = dir.Write("check.ini", "[Korvane]\nStartStopIniFile=startstop_nt.d\n" + lines);
    }

    EnvironmentLookup Env() const {
        return testing::FakeEnvironment({{"EW_PARAMS", dir.path()},
                                         {"EW_INSTALLATION", "INST_MEMPHIS"},
                                         {"EW_LOG", dir / "log"}});
    }

    // The problems of the settings file's lines.
    std::vector<std::string> SettingsProblems() const {
        FakeClock clock;
        std::vector<std::string> found;
        for (const std::string& problem : BuildConfigReport(settings, Env(), clock).problems) {
            if (problem.starts_with("settings file " + settings + " line ")) {
                found.push_back(problem.substr(("settings file " + settings + " line ").size()));
            }
        }
        return found;
    }

    TempDir dir;
    std::string settings;
};

struct Misspelling {
    std::string line;
    std::string problem;  // after "settings file PATH line "
};

// The mistakes an operator makes, each on its own line from line 3 on.
const std::vector<Misspelling> kMisspellings = {
    {"MonitorHeartbeat=False",
     "3: unknown key MonitorHeartbeat in [Korvane], the line is not read (did you mean "
     "MonitorHeartbeats?)"},
    {"AlowanceFloorSeconds=20",
     "4: unknown key AlowanceFloorSeconds in [Korvane], the line is not read (did you mean "
     "AllowanceFloorSeconds?)"},
    {"EmailRecipent=",
     "5: unknown key EmailRecipent in [Korvane], the line is not read (did you mean "
     "EmailRecipient?)"},
    {"DailyEmailStatusHr=7",
     "6: unknown key DailyEmailStatusHr in [Korvane], the line is not read (did you mean "
     "DailyEmailStatusHour?)"},
    {"AllowanceFloorSecs.MOD_PICK_EW=20",
     "7: unknown key AllowanceFloorSecs.MOD_PICK_EW in [Korvane], the line is not read (did you "
     "mean AllowanceFloorSeconds.MOD_PICK_EW?)"},
    {"statusring=HYPO_RING", ""},  // a known key in any case: no problem
    {"StatusRing =HYPO_RING",
     "9: [Korvane] StatusRing has a blank before its \"=\", which makes it another key, and the "
     "line is not read: write StatusRing= without blanks"},
    {"QuietRing=HYPO_RING",
     "10: unknown key QuietRing in [Korvane], the line is not read (did you mean QuietRings?)"},
    {"[Metric]", "11: unknown section [Metric], its lines are not read (did you mean [Metrics]?)"},
    {"Enabled=True", ""},  // in the unknown section: said once, by the section's line
    {"[RingControl]", ""},
    {"HeartbeatInterva=30",
     "14: unknown key HeartbeatInterva in [RingControl], the line is not read (did you mean "
     "HeartbeatInterval?)"},
    {"[IpServer]", ""},
    {"Prot=16070", "16: unknown key Prot in [IpServer], the line is not read (did you mean Port?)"},
    {"[Korvane]", "17: a second [Korvane] section is not read: only the first one, at line 1, is"},
};

std::string Lines(const std::vector<Misspelling>& cases) {
    std::string text;
    for (const Misspelling& c : cases) {
        text += c.line + "\n";
    }
    return text;
}

std::vector<std::string> Expected(const std::vector<Misspelling>& cases) {
    std::vector<std::string> problems;
    for (const Misspelling& c : cases) {
        if (!c.problem.empty()) {
            problems.push_back(c.problem);
        }
    }
    return problems;
}

TEST(SettingsCheck, EachMisspeltKeyAndSectionIsAProblemWithItsLineAndTheNearestName) {
    Installation inst(Lines(kMisspellings));
    EXPECT_EQ(inst.SettingsProblems(), Expected(kMisspellings));
}

// The operator's commands: both list each misspelling and exit 1.
TEST(SettingsCheck, BothCheckCommandsListTheMisspellingsAndExitOne) {
    Installation inst(Lines(kMisspellings));
    const std::string korvane = std::string(std::getenv("KV_BINARY_DIR")) + "/manager/app/korvane";
    for (const std::string& command :
         {std::string(KV_CHECK_CONFIG_TOOL), korvane + " --check-config"}) {
        const std::string line = "env -i EW_PARAMS=" + inst.dir.path() +
                                 " EW_INSTALLATION=INST_MEMPHIS EW_LOG=" + (inst.dir / "log") +
                                 " " + command + " " + inst.settings;
        const auto [status, output] = testing::RunCommand(line);
        EXPECT_EQ(status, 1) << command;
        for (const std::string& problem : Expected(kMisspellings)) {
            EXPECT_NE(output.find("  settings file " + inst.settings + " line " + problem),
                      std::string::npos)
                << command << " lacks: " << problem << "\n"
                << output;
        }
    }
}

// Korvane itself says them at start, on standard error and in its log (once loading, after
// its first ten seconds, has named the log).
TEST(SettingsCheck, KorvaneSaysTheMisspellingsAtStart) {
    Installation inst(Lines(kMisspellings));
    const std::string korvane = std::string(std::getenv("KV_BINARY_DIR")) + "/manager/app/korvane";
    // Lines written before the log has its name wait for it: until loading names it.
    const std::string last = "Configuration problem: settings file " + inst.settings + " line " +
                             Expected(kMisspellings).back();
    const auto [status, output] =
        testing::RunCommand("env -i KV_RING_FORMAT=own KV_RING_NAMESPACE=sc" +
                            std::to_string(getpid()) + " EW_PARAMS=" + inst.dir.path() +
                            " EW_INSTALLATION=INST_MEMPHIS EW_LOG=" + (inst.dir / "log") + " " +
                            testing::UntilSaid(korvane + " --headless " + inst.settings,
                                               inst.dir / "korvane.out", last, inst.dir / "log/*"));
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(inst.dir / "log")) {
        log += TempDir::Read(entry.path());
    }
    for (const std::string& problem : Expected(kMisspellings)) {
        const std::string line = "settings file " + inst.settings + " line " + problem;
        EXPECT_NE(output.find("korvane: configuration problem: " + line + "\n"), std::string::npos)
            << output;
        EXPECT_NE(log.find("Configuration problem: " + line), std::string::npos) << log;
    }
}

struct ValueCase {
    std::string line;
    std::string problem;  // empty: the value is taken as written
};

// Booleans read as true only when they hold TRUE or VERDAD; an hour outside the day never comes.
TEST(SettingsCheck, ValuesReadOtherwiseThanWrittenSayWhatTheyAreReadAs) {
    const std::vector<ValueCase> cases = {
        {"MonitorHeartbeats=yes",
         "[Korvane] MonitorHeartbeats=yes is read as False: write True or False"},
        {"MonitorHeartbeats=1",
         "[Korvane] MonitorHeartbeats=1 is read as False: write True or False"},
        {"NoticeFailedRestarts=on",
         "[Korvane] NoticeFailedRestarts=on is read as False: write True or False"},
        {"MonitorHeartbeats=untrue",
         "[Korvane] MonitorHeartbeats=untrue is read as True: write True or False"},
        {"MonitorHeartbeats=",
         "[Korvane] MonitorHeartbeats= is read as False: write True or False"},
        {"MonitorHeartbeats=True", ""},
        {"MonitorHeartbeats=false", ""},
        {"MonitorHeartbeats=Verdadero", ""},
        {"DailyEmailStatusHour=25",
         "[Korvane] DailyEmailStatusHour=25 is read as 25, no hour of the day: the daily status "
         "report is never sent; write an hour from 0 to 23"},
        {"DailyEmailStatusHour=-1",
         "[Korvane] DailyEmailStatusHour=-1 is read as -1, no hour of the day: the daily status "
         "report is never sent; write an hour from 0 to 23"},
        {"DailyEmailStatusHour=7pm",
         "[Korvane] DailyEmailStatusHour=7pm is read as 7: write a whole hour from 0 to 23"},
        {"DailyEmailStatusHour=",
         "[Korvane] DailyEmailStatusHour= is read as 0: write a whole hour "
         "from 0 to 23"},
        {"DailyEmailStatusHour=23", ""},
        {"DailyEmailStatusHour=0", ""},
        {"[Metrics]\nEnabled=on", "[Metrics] Enabled=on is read as False: write True or False"},
        {"[Metrics]\nEnabled=False", ""},
    };
    for (const ValueCase& c : cases) {
        Installation inst(c.line + "\n");
        const std::string number = c.line.find('\n') == std::string::npos ? "3" : "4";
        EXPECT_EQ(inst.SettingsProblems(),
                  c.problem.empty() ? std::vector<std::string>{}
                                    : std::vector<std::string>{number + ": " + c.problem})
            << c.line;
    }
}

// A file with every key each reader takes, and the lines Korvane and its ring control write
// back, is no problem.
TEST(SettingsCheck, EveryKeyTheReadersTakeAndTheirOwnWritingsAreKnown) {
    std::string lines;
    for (const SettingsKey& key : KorvaneSettingsKeys()) {
        lines += std::string(key.name) + (key.perModule ? ".MOD_PICK_EW" : "") + "=" +
                 (key.value == SettingsKey::Value::Boolean ? "True"
                  : key.value == SettingsKey::Value::Hour  ? "7"
                                                           : "20") +
                 "\n";
    }
    lines += "AllowanceFloorSeconds = 20\n";  // its reader drops the blanks
    lines += "; a comment\n# another\n\n";
    lines +=
        "WatchedDir=\"/tmp\",\"*.*\", 1000000000, 0,False, 9999,False, 30,False,0,0,0,"
        "False,False,False\n";
    lines += "[IpServer]\nPort = 0\n[Metrics]\n  Enabled = False\nMaxClients=4\n";
    // The desktop program's place of its restore button.
    lines += "[Desktop]\nRestoreButtonLeft=940\nRestoreButtonTop=611\n";
    Installation inst(lines);
    // The ring control writes its keys into its own section.
    FakeClock clock;
    RingControl control(clock);
    control.SettingsFileName(inst.settings);
    ASSERT_TRUE(control.SaveSettings());
    EXPECT_THAT(TempDir::Read(inst.settings), ::testing::HasSubstr("[RingControl]\nModuleName="));
    EXPECT_EQ(inst.SettingsProblems(), std::vector<std::string>{});
}

// The demonstration's settings file, as shipped, is read as written.
TEST(SettingsCheck, TheDemonstrationSettingsAreReadAsWritten) {
    Installation inst("");
    std::filesystem::copy_file(
        std::string(std::getenv("KV_SOURCE_DIR")) + "/demo/params/qzKorvane.ini", inst.settings,
        std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(inst.SettingsProblems(), std::vector<std::string>{});
}

TEST(SettingsCheck, NearestNameIgnoresCaseAndCountsEdits) {
    EXPECT_EQ(EditDistanceNoCase("MonitorHeartbeat", "monitorheartbeats"), 1u);
    EXPECT_EQ(EditDistanceNoCase("DailyEmailStatusHr", "DailyEmailStatusHour"), 2u);
    EXPECT_EQ(EditDistanceNoCase("", "abc"), 3u);
    EXPECT_EQ(EditDistanceNoCase("kitten", "sitting"), 3u);
    const std::string_view names[] = {"Port", "MaxClients", "IdleSeconds"};
    EXPECT_EQ(NearestName("maxclient", names), "MaxClients");
    EXPECT_EQ(NearestName("Prot", names), "Port");
    EXPECT_EQ(NearestName("x", {}), "");
}

}  // namespace
}  // namespace korvane
