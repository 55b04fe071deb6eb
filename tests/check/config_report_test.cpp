/*
 * Checks what the configuration report says about good, faulty and hostile Earthworm
 * installations. A test copies a fixture installation into a temporary folder, changes files,
 * settings or permissions there, and passes the settings path, an environment lookup and a fake
 * clock to BuildConfigReport. The resulting report is compared directly or after ConfigReportJson
 * or ConfigReportText has rendered it. The files have to be in place before the report is built,
 * since it is built from them. Log folder checks are also called on their own with replaced system
 * calls, permission cases run in an unprivileged child, and one test starts the command-line tool.
 */
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "../foundations/Hostile.h"
#include "../foundations/TempDir.h"
#include "../foundations/Unprivileged.h"
#include "../installation/Fixtures.h"
#include "../support/HeldPort.h"
#include "check/ConfigChecks.h"
#include "check/ConfigReport.h"
#include "foundations/Clock.h"

namespace korvane {
namespace {

using nlohmann::json;
using testing::TempDir;

// A copy of one fixture installation with a settings file naming its startstop file.
struct Installation {
    // The fixture's files land directly in the temporary folder, so a test may change or damage
    // them without touching the fixture itself. The folder then serves as EW_PARAMS, and startstop
    // is a bare file name that is looked up there.
    explicit Installation(const std::string& name, const std::string& startstop) {
        std::filesystem::copy(testing::DataFile(name), dir.path());
        settings = WriteSettings("[Korvane]\nStartStopIniFile=" + startstop + "\n");
    }

    // The settings file; without an [IpServer] section of its own the remote status server
    // takes any free port, so that a report never depends on the default port being free on a
    // busy machine.
    std::string WriteSettings(const std::string& text) const {
        // A text with its own [IpServer] section is taken as it is and has to choose its port
        // itself; for others the section is appended last, where it cannot swallow keys of the
        // sections before it. The file name is fixed, so a later call replaces the earlier text
        // and the settings member stays valid.
        return dir.Write("check.ini", text.find("[IpServer]") == std::string::npos
                                          ? text + "[IpServer]\nPort=0\n"
                                          : text);
    }

    // EW_LOG names a folder that is not made here: a test that wants no log problem creates it
    // first. The map is copied into the returned function, which can therefore outlive this call,
    // and a variable outside the map reads as an empty string.
    EnvironmentLookup Env(const std::string& installation) const {
        std::map<std::string, std::string> values = {
            {"EW_PARAMS", dir.path()},         {"EW_HOME", "/opt/ew"},
            {"EW_INSTALLATION", installation}, {"EW_LOG", dir / "log"},
            {"PATH", "/usr/bin:/opt/ew/bin"},
        };
        return [values](const std::string& name) {
            auto it = values.find(name);
            return it == values.end() ? std::string() : it->second;
        };
    }

    TempDir dir;
    std::string settings;
};

// The problem of a startstop file without a HardKillDelay line.
std::string NoHardKillDelay(const std::string& startstop) {
    return "startstop file " + startstop +
           ": HardKillDelay is 0 or missing: the start-up program then never sends SIGKILL, so "
           "a hung module is not restarted and Korvane's restart requests are in vain; set "
           "HardKillDelay to a few seconds";
}

// The problems of the stock startstop file's two modules whose files the fixture lacks.
std::vector<std::string> MissingStockModuleFiles(const std::string& dir) {
    // The numbers are the places of the two Process lines in the stock startstop file, so an edit
    // to that fixture above them must be followed here.
    const std::string startstop = dir + "/startstop_nt.d";
    return {"Error reading " + dir + "/binder.d: No such file or directory (" + startstop +
                " line 81: Process \"binder binder.d\")",
            "Error reading " + dir + "/eqproc.d: No such file or directory (" + startstop +
                " line 86: Process \"eqproc eqproc.d\")"};
}

// Strings come out bare and other values as their JSON text, so the number 1035 becomes "1035" and
// one kind of comparison serves names and numbers. The rows must all hold the key, since
// operator[] on const JSON does not add one.
std::vector<std::string> Column(const json& rows, const char* key) {
    std::vector<std::string> values;
    for (const json& row : rows) {
        values.push_back(row[key].is_string() ? row[key].get<std::string>() : row[key].dump());
    }
    return values;
}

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

    std::set<std::string> keys;
    for (const auto& [key, value] : report.items()) {
        keys.insert(key);
    }
    EXPECT_EQ(keys, (std::set<std::string>{"environment", "names", "startstop", "watched", "notes",
                                           "problems"}));
    EXPECT_EQ(report["environment"].size(), 8u);
    EXPECT_EQ(report["environment"]["EW_PARAMS"], inst.dir.path());
    // The environment given has /usr/bin in front; the report shows only the entry under EW_HOME.
    // SYS_NAME is not in the map at all and still has its entry, empty.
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
    EXPECT_EQ(Column(modules, "executable"),
              (std::vector<std::string>{"startstop", "statmgr", "pick_ew", "binder", "eqproc"}));
    // Startstop itself comes first, with the startstop file as its input file. Its allowance here
    // is the floor plus the heartbeat interval, 180 + 15 = 195 seconds.
    EXPECT_EQ(modules[0], (json{{"executable", "startstop"},
                                {"input_file", "startstop_nt.d"},
                                {"module_name", "MOD_STARTSTOP"},
                                {"module_id", 131},
                                {"inst_name", "INST_MEMPHIS"},
                                {"inst_id", 6},
                                {"heartbeat_interval", 15},
                                {"allowance_floor", 180},
                                {"allowance", 195}}));
    // binder and eqproc stay in the list although their files cannot be read: they have no module
    // name and an interval of 0.
    EXPECT_EQ(Column(modules, "module_name"),
              (std::vector<std::string>{"MOD_STARTSTOP", "MOD_STATMGR", "MOD_PICK_EW", "", ""}));
    EXPECT_EQ(Column(modules, "heartbeat_interval"),
              (std::vector<std::string>{"15", "0", "30", "0", "0"}));
    EXPECT_EQ(modules[2]["module_id"], 99);
    // Stock Earthworm files know neither Korvane's message type nor its module name: the two
    // lines to add, with ids still free; its startstop file has no HardKillDelay.
    const std::vector<std::string> missing = MissingStockModuleFiles(inst.dir.path());
    // The whole list is compared, so order and completeness count: first the module files, then
    // the names, the log folder and the kill delay.
    EXPECT_EQ(
        report["problems"],
        (json{missing[0], missing[1],
              "MOD_KORVANE and TYPE_KVSTATUS are not in the name files (stock Earthworm name "
              "files have neither): Korvane sends as module 255 and its status messages go out "
              "as type 255; add these two lines to earthworm.d: \"Module MOD_KORVANE 63\" and "
              "\"Message TYPE_KVSTATUS 150\"",
              "EW_LOG directory " + (inst.dir / "log") + " does not exist; nothing can be logged",
              NoHardKillDelay(inst.dir / "startstop_nt.d")}))
        << report["problems"].dump(1);
}

// Mistakes in the settings that Korvane would otherwise pass over in silence.
TEST(ConfigReport, SettingsMistakesAreProblems) {
    Installation inst("ew-stock", "startstop_nt.d");
    // Both folders exist so that the only folder problem is the one about "gone", which is never
    // made.
    std::filesystem::create_directory(inst.dir / "log");
    std::filesystem::create_directory(inst.dir / "data");
    // The limits on size, number and age each have a switch after them. The first line enables 3
    // files but not the age of 30; the second enables the age of 7 but neither the size of
    // 1000000000 nor the 9999 files. The limits texts further down name only what is switched on,
    // with bytes in millions: 2000000000 becomes 2000 MB.
    const std::string watched =
        "WatchedDir=\"" + (inst.dir / "data") +
        "\",\"*.dat\", 2000000000, 0,True, 3,True, 30,False,0,0,0,False,False,True\n"
        "WatchedDir=\"" +
        (inst.dir / "gone") +
        "\",\"*.*\", 1000000000, 0,False, 9999,False, 7,True,500000000,2,100000000,True,True,"
        "False\n";
    // StatusRing is given twice, once well and once misspelt, and just the second is reported.
    // QuietRings holds three names parted by a comma and by a space: HYPO_RNG is unknown,
    // WAVE_RING is good, and FLAG_RING has a name but no line in the startstop file, which is a
    // different problem.
    inst.WriteSettings(
        "[Korvane]\nStartStopIniFile=startstop_nt.d\nStatusRing=WAVE_RING\n"
        "StatusRing=STAUTS_RING\nQuietRings=HYPO_RNG, WAVE_RING FLAG_RING\n" +
        watched +
        "[RingControl]\nModuleName=MOD_NOPE\nHeartbeatRing=FLAG_RING\n"
        "[IpServer]\nPort=99999\nBindAddress=localhost\nAllowedClients=all\n"
        "[Metrics]\nWebConfigFile=web.yml\n");
    // The settings give only the file's name; the problem names it in the parameter folder. The
    // word after the user stands where a bcrypt hash is expected.
    inst.dir.Write("web.yml", "basic_auth_users:\n  ops: plain\n");
    FakeClock clock;
    ConfigReport report = BuildConfigReport(inst.settings, inst.Env("INST_MEMPHIS"), clock);
    const std::string startstop = inst.dir / "startstop_nt.d";
    const std::vector<std::string> missing = MissingStockModuleFiles(inst.dir.path());
    // The default port the bad one falls back to may be held by another test
    // of a busy machine; whether it is free is not this test's question.
    std::vector<std::string> problems = report.problems;
    std::erase_if(problems, [](const std::string& p) {
        return p.starts_with(
            "[IpServer] the remote status server cannot listen on 127.0.0.1:16070");
    });
    // One bad entry can give two problems: "all" is no address and is left out, and as the list is
    // then empty loopback is used. MOD_NOPE shows that the line to add carries the configured
    // module name, not the default one.
    EXPECT_EQ(problems,
              (std::vector<std::string>{
                  missing[0],
                  missing[1],
                  "StatusRing STAUTS_RING names no ring of the name files; status messages are "
                  "not delivered",
                  "QuietRings HYPO_RNG names no ring of the name files; no ring is declared "
                  "quiet by it",
                  "QuietRings FLAG_RING is not a ring of the startstop file " + startstop +
                      "; no ring is declared quiet by it",
                  "[RingControl] HeartbeatRing FLAG_RING is not a ring of the startstop file " +
                      startstop + "; Korvane's heartbeat goes nowhere",
                  "MOD_NOPE and TYPE_KVSTATUS are not in the name files (stock Earthworm name "
                  "files have neither): Korvane sends as module 255 and its status messages go "
                  "out as type 255; add these two lines to earthworm.d: \"Module MOD_NOPE 63\" "
                  "and \"Message TYPE_KVSTATUS 150\"",
                  NoHardKillDelay(startstop),
                  "[IpServer] Port=99999 is not a whole number from 0 to 65535; 16070 is used",
                  "[IpServer] BindAddress=localhost is not an address; 127.0.0.1 is used",
                  "[IpServer] AllowedClients entry all is not an address or network; left out",
                  "[IpServer] no client address is allowed; loopback is used",
                  "[Metrics] web configuration file " + (inst.dir / "web.yml") +
                      ": basic_auth_users: the hash of ops is not a bcrypt hash ($2b$...; make "
                      "one with htpasswd -nBC 10 ops)",
                  "watched directory " + (inst.dir / "gone") + " does not exist",
              }));
    ASSERT_EQ(report.watched.size(), 2u);
    EXPECT_EQ(report.watched[0].limits,
              "at most 2000 MB; at most 3 files; subdirectories included; archive flags ignored");
    EXPECT_EQ(report.watched[1].limits,
              "no file older than 7 days; files deleted while the drive has less than 500 MB "
              "free; disk alarm below 100 MB free; subdirectories left alone; archived files "
              "first, then non-archived; alarm when non-archived files are deleted");
    // Text and JSON are made from the same report: the text joins folder and mask into one path,
    // the JSON keeps the mask in a field of its own.
    const std::string text = ConfigReportText(report);
    EXPECT_NE(text.find("Watched directories (2)\n  " + (inst.dir / "data/*.dat") +
                        "\n      at most 2000 MB; "),
              std::string::npos)
        << text;
    EXPECT_EQ(ConfigReportJson(report)["watched"][1]["mask"], "*.*");

    // A status ring known by name but not created by the startstop file.
    inst.WriteSettings(
        "[Korvane]\nStartStopIniFile=startstop_nt.d\n"
        "StatusRing=FLAG_RING\n[RingControl]\nModuleName=MOD_STATUS\n");
    report = BuildConfigReport(inst.settings, inst.Env("INST_MEMPHIS"), clock);
    // Counting exact texts leaves room for other problems, such as those of the module files, but
    // still demands that this one appears once and not twice.
    EXPECT_EQ(std::count(report.problems.begin(), report.problems.end(),
                         "StatusRing FLAG_RING is not a ring of the startstop file " + startstop +
                             "; status messages are not delivered"),
              1);
    // One of Korvane's names is there: the line for the other.
    EXPECT_EQ(std::count(report.problems.begin(), report.problems.end(),
                         "message type TYPE_KVSTATUS is not in the name files; status messages "
                         "go out as type 255; add the line \"Message TYPE_KVSTATUS 150\" to "
                         "earthworm.d"),
              1);
    EXPECT_TRUE(report.watched.empty());
}

// Each module's allowance with the floor the settings give it, and the floor keys that cannot
// take effect.
TEST(ConfigReport, AllowanceFloorsPerModule) {
    Installation inst("ew-stock", "startstop_nt.d");
    // The 20 applies to modules without a usable key of their own. The key mod_startstop matches
    // MOD_STARTSTOP in spite of its case; "soon" is no number, so MOD_PICK_EW keeps the general
    // 20; MOD_GONE belongs to no module here.
    inst.WriteSettings(
        "[Korvane]\nStartStopIniFile=startstop_nt.d\nAllowanceFloorSeconds=20\n"
        "AllowanceFloorSeconds.mod_startstop=100\nAllowanceFloorSeconds.MOD_GONE=5\n"
        "AllowanceFloorSeconds.MOD_PICK_EW=soon\n");
    FakeClock clock;
    ConfigReport report = BuildConfigReport(inst.settings, inst.Env("INST_MEMPHIS"), clock);
    const json modules = ConfigReportJson(report)["startstop"]["modules"];
    EXPECT_EQ(Column(modules, "allowance_floor"),
              (std::vector<std::string>{"100", "20", "20", "20", "20"}));
    // Startstop gets 100 + 15 = 115. For pick_ew, with an interval of 30 and a floor of 20, the
    // sum would be 50 but the result is 75, so the allowance is not simply floor plus interval.
    // The modules with interval 0 get the bare floor.
    EXPECT_EQ(Column(modules, "allowance"),
              (std::vector<std::string>{"115", "20", "75", "20", "20"}));
    // A superset, because the stock installation's own problems are in the list too. The second
    // text is wrapped in std::string since the elements of the braced list must have a single type
    // for it to be deduced.
    EXPECT_THAT(report.problems,
                ::testing::IsSupersetOf({
                    "settings file " + inst.settings +
                        ": AllowanceFloorSeconds.MOD_PICK_EW=soon is not a whole number of "
                        "seconds from 0 to 86400; the line is ignored",
                    std::string("AllowanceFloorSeconds.MOD_GONE names no module of the startstop "
                                "file; it has no effect"),
                }));
    const std::string text = ConfigReportText(report);
    EXPECT_NE(text.find("heartbeat 15 s, restart after 115 s silent (floor 100 s)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("heartbeat 30 s, restart after 75 s silent (floor 20 s)\n"),
              std::string::npos)
        << text;
    // An interval of 0 reads as not supervised in the text, though the JSON above still gives such
    // a module an allowance of 20.
    EXPECT_NE(text.find("heartbeat none (not supervised)\n"), std::string::npos) << text;
}

// A startstop file that names no ring, or rings no ring layer can make. "@" stands for the
// file's path.
TEST(ConfigReport, StartStopFilesWithoutUsableRings) {
    struct Case {
        std::string text;
        std::vector<std::string> problems;
    };
    const std::string type =
        "message type TYPE_KVSTATUS is not in the name files; status messages go out as type "
        "255; add the line \"Message TYPE_KVSTATUS 150\" to earthworm.d";
    const std::string none =
        "startstop file @ has no nRing line (or nRing 0): Korvane reads no ring";
    // The binary text contains NUL bytes, so its length is passed along; as a plain literal it
    // would end at the first of them. The largest ring is 1048576 kB, one gigabyte: exactly that
    // is accepted, 2000000 is refused. A ring whose name is unknown gives its own problem and not
    // the one about having no ring.
    const Case cases[] = {
        {"", {type, none}},
        {"# only a comment\n   \n# another\n", {type, none}},
        {std::string("\x7f"
                     "ELF\x02\x01\x01\0\0\0\xff\xfe\n\x01\x02",
                     16),
         {type, none}},
        {"nRing 2\nMyModuleId MOD_STARTSTOP\n",
         {"@: nRing 2 but 0 Ring lines", type,
          "startstop file @ has no Ring line: Korvane reads no ring"}},
        {"nRing 3\nRing WAVE_RING 0\nRing PICK_RING -5\nRing HYPO_RING 2000000\n",
         {type, "startstop file @: ring WAVE_RING size 0 kB is not positive",
          "startstop file @: ring PICK_RING size -5 kB is not positive",
          "startstop file @: ring HYPO_RING size 2000000 kB is larger than the largest ring, "
          "1048576 kB"}},
        {"nRing 1\nRing WAVE_RING 1048576\n", {type}},
        {"nRing 1\nRing NOSUCH_RING 64\n",
         {"@ line 2: ring NOSUCH_RING is not in the ring table", type}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Installation inst("ew-stock", "ss.d");
        // With the log folder made and a module name that the stock files know, the problems left
        // outside the startstop file come down to the one in type; the one about the kill delay is
        // removed below.
        std::filesystem::create_directory(inst.dir / "log");
        inst.dir.Write("ss.d", c.text);
        inst.WriteSettings(
            "[Korvane]\nStartStopIniFile=ss.d\n[RingControl]\n"
            "ModuleName=MOD_STATUS\n");
        FakeClock clock;
        ConfigReport report = BuildConfigReport(inst.settings, inst.Env("INST_MEMPHIS"), clock);
        // None of these files has a HardKillDelay line; that problem is not what they show.
        std::erase_if(report.problems, [](const std::string& p) {
            return p.find(": HardKillDelay is 0 or missing") != p.npos;
        });
        std::vector<std::string> expected;
        for (std::string p : c.problems) {
            // Each expected text holds the mark at most once, so replacing the first one is
            // enough. The path is known only once the installation has been made, which is why the
            // table cannot contain it.
            if (std::size_t at = p.find('@'); at != std::string::npos) {
                p.replace(at, 1, inst.dir / "ss.d");
            }
            expected.push_back(p);
        }
        EXPECT_EQ(report.problems, expected);
    }
}

// Values that would make Korvane delete fresh files, take gigabytes, or look at a ring by a
// key that belongs to no ring.
TEST(ConfigReport, NegativeLimitsHugeMessagesAndUnnamedRings) {
    Installation inst("ew-stock", "ss.d");
    std::filesystem::create_directory(inst.dir / "log");
    std::filesystem::create_directory(inst.dir / "data");
    inst.dir.Write("ss.d", "nRing 2\nRing WAVE_RING 64\nRing NOSUCH_RING 64\n");
    const std::string data = inst.dir / "data";
    // The negative size, number and age are all switched on. A limit below zero would be exceeded
    // by any file, so cleaning by it would empty the folder. The message size is the largest
    // signed 32-bit number, one byte less than twice the largest ring.
    inst.WriteSettings("[Korvane]\nStartStopIniFile=ss.d\nWatchedDir=\"" + data +
                       "\",\"*.*\", -1, 0,True, -3,True, -5,True,-1,0,0,False,False,False\n"
                       "[RingControl]\nModuleName=MOD_STATUS\nMaxMessageSize=2147483647\n");
    FakeClock clock;
    ConfigReport report = BuildConfigReport(inst.settings, inst.Env("INST_MEMPHIS"), clock);
    const std::string dir = "watched directory " + data + ": ";
    const std::string notCleaned = " is below zero; the directory is not cleaned";
    EXPECT_EQ(report.problems,
              (std::vector<std::string>{
                  (inst.dir / "ss.d") + " line 3: ring NOSUCH_RING is not in the ring table",
                  "[RingControl] MaxMessageSize=2147483647 is beyond the largest ring, "
                  "1073741824 bytes; 65536 is used",
                  "message type TYPE_KVSTATUS is not in the name files; status messages go out "
                  "as type 255; add the line \"Message TYPE_KVSTATUS 150\" to earthworm.d",
                  NoHardKillDelay(inst.dir / "ss.d"),

                  dir + "MaxDirSpace -1" + notCleaned,
                  dir + "MaxFilesToKeep -3" + notCleaned,
                  dir + "MaxFileAge -5" + notCleaned,
                  dir + "DeleteDriveLeft -1" + notCleaned,
              }));
    // The unknown ring keeps its row, marked as neither known nor existing. Without a name in the
    // table it has no key, so the text says "(no key)" and the JSON null instead of a number that
    // might belong to another ring.
    ASSERT_EQ(report.rings.size(), 2u);
    EXPECT_FALSE(report.rings[1].known);
    EXPECT_FALSE(report.rings[1].exists);
    const std::string text = ConfigReportText(report);
    EXPECT_NE(text.find("  NOSUCH_RING          (no key)    64k   missing (not in the name "
                        "files)\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("1999"), std::string::npos) << text;
    EXPECT_TRUE(ConfigReportJson(report)["rings"][1]["key"].is_null());
}

// Where the log would go: EW_LOG unset, missing or not a directory.
TEST(ConfigReport, LogDirectoryProblems) {
    Installation inst("ew-phaseworm", "startstop_unix.d");
    const std::string file = inst.dir.Write("plain", "x");
    const std::pair<std::string, std::string> cases[] = {
        {"", "EW_LOG is not set; Korvane does not start without it"},
        {inst.dir / "nolog",
         "EW_LOG directory " + (inst.dir / "nolog") + " does not exist; nothing can be logged"},
        {file, "EW_LOG " + file + " is not a directory; nothing can be logged"},
    };
    // An empty EW_LOG is reported as not set. The three cases differ in how far the path gets: no
    // value, nothing at the path, and a plain file there. The installation has other problems too,
    // so the list is only searched for this one.
    for (const auto& [log, problem] : cases) {
        FakeClock clock;
        ConfigReport report = BuildConfigReport(
            inst.settings,
            testing::FakeEnvironment({{"EW_PARAMS", inst.dir.path()}, {"EW_LOG", log}}), clock);
        EXPECT_THAT(report.problems, ::testing::Contains(problem)) << log;
    }
}

// The log folder's exact trouble with the system's reason: a folder that cannot be written
// while today's file still can, one where nothing can be logged, a read-only mount, a full or
// nearly full file system and a folder that refuses new files. The file system's answers are
// faked where a real one would need root or a full disk.
TEST(ConfigReport, LogFolderProblemsSayTheirCause) {
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);  // the unprivileged check passes through it
    const std::string log = dir / "log";
    ASSERT_EQ(mkdir(log.c_str(), 0755), 0);
    const std::string today = log + "/qzKorvane63.log_20030322";
    std::ofstream(today) << "";
    // The mode is set after creation, because the umask could otherwise take away the write
    // permission for others that the unprivileged child needs on this file.
    ASSERT_EQ(chmod(today.c_str(), 0666), 0);
    const std::string bare = dir / "bare";  // an unwritable folder without today's file
    ASSERT_EQ(mkdir(bare.c_str(), 0555), 0);

    const std::string folder = "EW_LOG directory " + log;
    // Makes a replacement for statvfs. With a block size of 1000 the available blocks read as
    // kilobytes: 4200 is 4200 kB, below the 10 MB mark, and 500000 is ample. The number of free
    // files stays at 1000 so that a lack of inodes plays no part.
    auto figures = [](unsigned long flags, fsblkcnt_t available) {
        return [flags, available](const std::string&, struct statvfs& f) {
            f = {};
            f.f_frsize = 1000;
            f.f_blocks = 1000000;
            f.f_bavail = available;
            f.f_files = f.f_favail = 1000;
            f.f_flag = flags;
            return 0;
        };
    };
    // Starts from the real system calls and changes just those a case names; the rest still work
    // on the real folder, which is why it has to be writable at this point.
    auto calls = [](auto change) {
        FolderCalls c = FolderCalls::System();
        change(c);
        return c;
    };
    struct Case {
        const char* what;
        std::string logDir;
        FolderCalls calls;
        std::vector<std::string> problems;
    };
    // The replaced access and create calls return an errno value, whose system text is expected in
    // the problem. A full disk is recognised from the free space alone, and its reason is still
    // given as ENOSPC. In the last case only the making of a new file fails, so today's file,
    // which is already there, can go on.
    const Case faked[] = {
        {"writable, room enough", log, FolderCalls::System(), {}},
        {"read-only mount",
         log,
         calls([&](FolderCalls& c) {
             c.statvfs = figures(ST_RDONLY, 500000);
             c.access = [](const std::string&, int) { return EROFS; };
         }),
         {folder + " is on a read-only file system (" + std::strerror(EROFS) +
          "): nothing can be logged, nor can the status mailer's spool there be written; mount "
          "it read-write or set EW_LOG to a writable folder"}},
        {"full file system",
         log,
         calls([&](FolderCalls& c) { c.statvfs = figures(0, 0); }),
         {folder + " is on a full file system (" + std::strerror(ENOSPC) +
          "): nothing can be logged, nor can the status mailer's spool there take a message; "
          "make room on it"}},
        {"nearly full file system",
         log,
         calls([&](FolderCalls& c) { c.statvfs = figures(0, 4200); }),
         {folder + " has only 4200 kB free, less than 10 MB: the log and the status mailer's "
                   "spool there soon stop being written; make room on its file system"}},
        {"no new file allowed",
         log,
         calls([](FolderCalls& c) { c.create = [](const std::string&) { return EDQUOT; }; }),
         {folder + ": no file can be made in it (" + std::strerror(EDQUOT) +
          "): today's log file " + today +
          " is still written, but tomorrow's cannot be made, so nothing is logged after "
          "midnight"}},
    };
    for (const Case& c : faked) {
        std::vector<std::string> found;
        CheckLogFolder(c.logDir, today, c.calls, [&](const std::string& p) { found.push_back(p); });
        EXPECT_EQ(found, c.problems) << c.what;
    }
    // The probe's file is gone again.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(log), {}), 1);

    // Permissions as an unprivileged user meets them.
    ASSERT_EQ(chmod(log.c_str(), 0555), 0);
    // The two folders differ in one thing: log holds a writable file of today, bare does not. So
    // logging lasts until midnight in the first and is impossible in the second.
    const std::pair<std::string, std::string> real[] = {
        {log, folder + " cannot be written (" + std::strerror(EACCES) + "): today's log file " +
                  today +
                  " is still written, but tomorrow's cannot be made, so nothing is logged after "
                  "midnight; let Korvane's user write the folder"},
        {bare, "EW_LOG directory " + bare + " cannot be written (" + std::strerror(EACCES) +
                   "): nothing can be logged; let Korvane's user write the folder"},
    };
    KV_SKIP_WITHOUT_UNPRIVILEGED_CHILD();
    for (const auto& [logDir, problem] : real) {
        // Runs in a child without privileges because root passes the permission checks. Only a
        // number comes back from it, so what was found is printed there for the reader of a
        // failure. The init-captures give the lambda ordinary references, as not every compiler
        // lets it capture structured bindings directly.
        const int status = testing::InUnprivilegedChild([&, &logDir = logDir, &problem = problem] {
            std::vector<std::string> found;
            CheckLogFolder(logDir, logDir + "/qzKorvane63.log_20030322", FolderCalls::System(),
                           [&](const std::string& p) { found.push_back(p); });
            for (const std::string& p : found) {
                std::fprintf(stderr, "found: %s\n", p.c_str());
            }
            return found == std::vector<std::string>{problem} ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << problem;
    }
}

// The whole check names today's file as Korvane does (program name, module id, date) and, as
// an unprivileged user who may write that file but not its folder, says that logging stops at
// midnight rather than that nothing can be logged.
TEST(ConfigReport, AnUnwritableLogFolderWhoseFileOfTodayIsWritableStopsAtMidnight) {
    KV_SKIP_WITHOUT_UNPRIVILEGED_CHILD();
    Installation inst("ew-phaseworm", "startstop_unix.d");
    // Lets other users pass through the folder without listing it; the child has to reach the
    // installation's files and the log folder inside.
    ASSERT_EQ(chmod(inst.dir.path().c_str(), 0711), 0);
    const std::string log = inst.dir / "log";
    ASSERT_EQ(mkdir(log.c_str(), 0755), 0);
    // Named after the settings file check.ini; MOD_KORVANE is not in this installation's name
    // files, so Korvane logs as module 255.
    const std::string today = log + "/check255.log_20030322";
    std::ofstream(today) << "";
    ASSERT_EQ(chmod(today.c_str(), 0666), 0);
    // Today's file has to be made before this, as an owner without root's rights could create
    // nothing in the folder afterwards.
    ASSERT_EQ(chmod(log.c_str(), 0555), 0);
    const std::string problem = "EW_LOG directory " + log + " cannot be written (" +
                                std::strerror(EACCES) + "): today's log file " + today +
                                " is still written, but tomorrow's cannot be made, so nothing is "
                                "logged after midnight; let Korvane's user write the folder";
    const int status = testing::InUnprivilegedChild([&] {
        FakeClock clock;
        const ConfigReport report =
            BuildConfigReport(inst.settings, inst.Env("INST_MEMPHIS"), clock);
        for (const std::string& p : report.problems) {
            std::fprintf(stderr, "found: %s\n", p.c_str());
        }
        // Other problems of the installation are allowed, but this one must occur exactly once.
        return std::count(report.problems.begin(), report.problems.end(), problem) == 1 ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << problem;
}

// The check tries to open both listeners: a port in use and an address that is not this
// machine's are problems; any free port (0) and a free port are none.
TEST(ConfigReport, ListenersThatCannotListenAreProblems) {
    Installation inst("ew-phaseworm", "startstop_unix.d");
    kvtest::HeldPort port;
    ASSERT_NE(port.Port(), 0);
    const std::string taken = port.Text();
    const std::string held = " (by another program, or by the Korvane running now)";
    // The second address comes from a range reserved for documentation, so the failure is about
    // the address and not about the port, although that is in use too. With Enabled=False the
    // occupied port is no problem, because the metrics listener is not wanted. Each text has an
    // [IpServer] section, so WriteSettings adds none.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"[IpServer]\nPort=" + taken + "\n",
         {"[IpServer] the remote status server cannot listen on 127.0.0.1:" + taken +
          ": Address already in use" + held}},
        {"[IpServer]\nPort=0\n[Metrics]\nEnabled=True\nPort=" + taken + "\nBindAddress=192.0.2.7\n",
         {"[Metrics] the metrics listener cannot listen on 192.0.2.7:" + taken +
          ": Cannot assign requested address"}},
        {"[IpServer]\nPort=0\n[Metrics]\nEnabled=False\nPort=" + taken + "\n", {}},
        {"[IpServer]\nPort=0\n[Metrics]\nEnabled=True\nPort=0\n", {}},
    };
    for (const auto& [settings, wanted] : cases) {
        inst.WriteSettings("[Korvane]\nStartStopIniFile=startstop_unix.d\n" + settings);
        FakeClock clock;
        const ConfigReport report = BuildConfigReport(inst.settings, inst.Env("INST_MENLO"), clock);
        // Keeps only the listener problems; the installation has others, such as its absent log
        // folder, that do not belong to this test.
        std::vector<std::string> listening;
        for (const std::string& problem : report.problems) {
            if (problem.find("cannot listen") != std::string::npos) {
                listening.push_back(problem);
            }
        }
        EXPECT_EQ(listening, wanted) << settings;
    }
}

TEST(ConfigReport, MemphisInstallationReportsWhatIsMissing) {
    Installation inst("ew-memphis", "startstop_nt.d");
    FakeClock clock;
    json report =
        ConfigReportJson(BuildConfigReport(inst.settings, inst.Env("INST_MEMPHIS"), clock));
    // The global name file cannot be read in this installation, so the installation table stays
    // empty and the name in EW_INSTALLATION is not found in it. That is also why the module looked
    // at last has the installation id 255, where the stock files gave INST_MEMPHIS the id 6.
    EXPECT_TRUE(HasProblem(report, inst.dir / "earthworm_global.d"));
    EXPECT_TRUE(
        HasProblem(report, "EW_INSTALLATION INST_MEMPHIS is not in the installation table"));
    EXPECT_TRUE(report["names"]["installations"].empty());
    const json& startstop = report["startstop"];
    EXPECT_EQ(Column(startstop["rings"], "name"),
              (std::vector<std::string>{"WAVE_RING", "SCN_RING", "PICK_RING", "HYPO_RING",
                                        "STATUS_RING"}));
    EXPECT_EQ(Column(startstop["rings"], "size"),
              (std::vector<std::string>{"1024", "1024", "1024", "1024", "128"}));
    // The copystatus processes are not supervised and do not appear.
    EXPECT_EQ(Column(startstop["modules"], "executable"),
              (std::vector<std::string>{"startstop", "statmgr", "wave_serverV", "pick_ew",
                                        "binder_ew", "eqproc", "scn2scnl", "tankplayer", "localmag",
                                        "carlstatrig", "carlsubtrig", "ew2file"}));
    EXPECT_EQ(startstop["modules"][2]["heartbeat_interval"], 30);  // HeartBeatInt
    EXPECT_EQ(startstop["modules"][2]["inst_id"], 255);
}

TEST(ConfigReport, MissingStartStopFileAndDefaults) {
    TempDir dir;
    FakeClock clock;
    // An empty settings path makes the check look for qzKorvane.ini in the parameter folder, and
    // the startstop file falls back to startstop_unix.d there. Both are absent, yet a report is
    // made: startstop itself is the one module listed.
    ConfigReport report =
        BuildConfigReport("", testing::FakeEnvironment({{"EW_PARAMS", dir.path()}}), clock);
    EXPECT_EQ(report.startstopFile, dir / "startstop_unix.d");
    EXPECT_TRUE(report.rings.empty());
    ASSERT_EQ(report.modules.size(), 1u);
    EXPECT_EQ(report.modules[0].executable, "startstop");
    std::string text = ConfigReportText(report);
    for (const std::string& part : {"Startstop input " + (dir / "startstop_unix.d") + " not found.",
                                    "settings file " + (dir / "qzKorvane.ini"), dir / "earthworm.d",
                                    std::string("EW_INSTALLATION is not set")}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));  // a check writes nothing
}

// Module files that would hold the check for good or exhaust its memory are problems, found
// at once; a line far longer than any real one comes out shortened.
TEST(ConfigReport, HostileModuleFilesAreProblems) {
    Installation inst("ew-stock", "startstop_nt.d");
    const std::string fifo = inst.dir / "pick_ew.d";
    testing::MakeFifo(fifo);
    // Reading this device would never end, and opening a FIFO for reading waits until a writer
    // comes. Their kind therefore has to be found out before they are read like a normal module
    // file.
    testing::MakeLink(inst.dir / "statmgr.d", "/dev/zero");
    // One byte above the limit is enough for refusal. Growing an empty file gives it the size
    // without 16 MB being written.
    std::filesystem::resize_file(inst.dir.Write("binder.d", ""), kLargestReadFile + 1);
    // At about a million characters this regular file is small enough to be read, so it tests the
    // length of the shown text and not the refusal to read.
    inst.dir.Write("eqproc.d", "MyModuleId MOD_" + std::string(1'000'000, 'Q') + "\n");
    FakeClock clock;
    const ConfigReport report = testing::WithinLimit(
        [&] { return BuildConfigReport(inst.settings, inst.Env("INST_MEMPHIS"), clock); }, {fifo});

    for (const std::string& problem :
         {"Error reading " + fifo + ": a FIFO, not a regular file",
          "Error reading " + (inst.dir / "statmgr.d") + ": a character device, not a regular file",
          "Error reading " + (inst.dir / "binder.d") + ": larger than 16 MB"}) {
        // The bracket after the reason opens the reference to the startstop line that names the
        // module file, as in the texts of MissingStockModuleFiles.
        EXPECT_EQ(
            std::count_if(report.problems.begin(), report.problems.end(),
                          [&](const std::string& p) { return p.starts_with(problem + " ("); }),
            1)
            << problem;
    }
    bool longLine = false;
    for (const std::string& problem : report.problems) {
        // The extra 100 leave room for the words around a shortened text. The check for "more
        // bytes)" proves that something really was cut, as the bound alone would also hold if the
        // long name were not reported.
        EXPECT_LT(problem.size(), kLongestShownText + 100) << problem.substr(0, 200);
        longLine = longLine || problem.find("more bytes)") != std::string::npos;
    }
    EXPECT_TRUE(longLine);
    // One problem for each hostile file; the installation's own (no TYPE_KVSTATUS in the
    // stock name files, no log folder, no HardKillDelay) come besides.
    const std::string moduleFiles = inst.dir / "";
    // The four are the FIFO, the device, the oversized file and the long name in eqproc.d. The log
    // folder and the startstop file lie in the same folder, so their problems have to be left out
    // by their words.
    EXPECT_EQ(std::count_if(report.problems.begin(), report.problems.end(),
                            [&](const std::string& p) {
                                return p.find(moduleFiles) != p.npos &&
                                       p.find("EW_LOG") == p.npos &&
                                       p.find("HardKillDelay") == p.npos;
                            }),
              4);
}

// The other files a check reads: whichever is a FIFO is named, and the check goes on.
TEST(ConfigReport, AFifoInPlaceOfAnyOtherFileIsAProblem) {
    const std::pair<std::string, std::string> cases[] = {
        {"check.ini", "settings file %s cannot be read (a FIFO, not a regular file)"},
        {"startstop_nt.d", "cannot read startstop file %s: a FIFO, not a regular file"},
        {"earthworm.d", "cannot read name file %s: a FIFO, not a regular file"},
        {"earthworm_global.d", "cannot read name file %s: a FIFO, not a regular file"},
    };
    for (const auto& [file, pattern] : cases) {
        SCOPED_TRACE(file);
        Installation inst("ew-stock", "startstop_nt.d");
        const std::string fifo = inst.dir / file;
        testing::MakeFifo(fifo);
        FakeClock clock;
        const ConfigReport report = testing::WithinLimit(
            [&] { return BuildConfigReport(inst.settings, inst.Env("INST_MEMPHIS"), clock); },
            {fifo});
        // The path is known only after the installation has been made, so the pattern is split at
        // %s by hand and the path put between the parts. Only the start of a problem is compared,
        // as more may follow the reason.
        const std::size_t at = pattern.find("%s");
        const std::string expected = pattern.substr(0, at) + fifo + pattern.substr(at + 2);
        bool found = false;
        for (const std::string& problem : report.problems) {
            found = found || problem.starts_with(expected);
        }
        EXPECT_TRUE(found) << expected << "\n" << ConfigReportText(report);
    }
}

// The files are 8-bit text; JSON must be UTF-8, so a Latin-1 name is converted, not fatal.
TEST(ConfigReport, LatinOneTextBecomesUtf8InJson) {
    Installation inst("ew-stock", "startstop_nt.d");
    // The byte e9 is a whole letter in Latin-1 but no valid UTF-8 in front of a plain "u". That
    // "u" is no hexadecimal digit, so the escape ends before it.
    inst.dir.Write("pick_ew.d", "MyModId=MOD_R\xe9union\nHeartbeatInt 30\n");
    FakeClock clock;
    json report =
        ConfigReportJson(BuildConfigReport(inst.settings, inst.Env("INST_MEMPHIS"), clock));
    // By default dump throws on text that is not UTF-8, so the conversion must have been done
    // while the JSON was built. There e9 has become the two bytes c3 a9. The name stands in no
    // name file, hence the module id 255.
    std::string text = report.dump();
    EXPECT_NE(text.find("MOD_R\xc3\xa9union"), std::string::npos);
    EXPECT_EQ(report["startstop"]["modules"][2]["module_id"], 255);
}

TEST(ConfigReport, TextListsRowsInTheWindowLayout) {
    Installation inst("ew-phaseworm", "startstop_unix.d");
    FakeClock clock;
    ConfigReport report = BuildConfigReport(inst.settings, inst.Env("INST_UNKNOWN"), clock);
    std::string text = ConfigReportText(report);
    // Exact blanks are compared, so the column widths are part of what is tested. PICK_RING occurs
    // twice: with its key in the table of names, and with key, size and state in the list of the
    // startstop file's rings, where it is missing because nothing has created it.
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
    // env -i empties the environment first, so only the three variables given here reach the tool
    // and the machine's own Earthworm settings cannot. Error output is merged into standard output
    // and comes back with it.
    auto run = [&](const std::string& args, int& status) {
        std::string command = "env -i EW_PARAMS=" + inst.dir.path() +
                              " EW_LOG=" + (inst.dir / "log") + " EW_INSTALLATION=INST_MEMPHIS " +
                              tool + " " + args + " 2>&1";
        std::string output;
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[4096];
        // The output is read to its end before pclose closes the pipe; a tool still writing then
        // could be ended by a signal instead of exiting with its own status. pclose gives a wait
        // status, hence WIFEXITED and WEXITSTATUS below.
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            output.append(buffer, n);
        }
        status = pclose(pipe);
        return output;
    };
    // Exit status 1: problems are listed; 2: usage.
    int status = -1;
    // Parsing fails on anything besides the JSON, so with --json the tool may print no other line,
    // not even to standard error.
    json report = json::parse(run("--json " + inst.settings, status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(report["startstop"]["modules"].size(), 5u);
    EXPECT_EQ(report["environment"]["EW_INSTALLATION"], "INST_MEMPHIS");
    std::string text = run(inst.settings, status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(text.find("Active modules (5)"), std::string::npos) << text;
    run("--bogus", status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
}

// A ring a module file names that the name files do not know, and a parameter folder where
// Korvane can neither name the lock's holder nor make its start-up backup.
TEST(ConfigReport, UnknownModuleRingsAndFoldersKorvaneCannotWriteAreProblems) {
    KV_SKIP_WITHOUT_UNPRIVILEGED_CHILD();
    TempDir top;
    // The backup folder is reached as params/../OldParams, so the two have to lie side by side
    // under a common folder.
    const std::string params = top / "params";
    const std::string oldParams = top / "OldParams";
    std::filesystem::copy(testing::DataFile("ew-stock"), params);
    std::filesystem::create_directory(oldParams);
    std::ofstream(params + "/pick_ew.d", std::ios::app) << "OutRing  PIKC_RING\n";
    // A writable holder file does not help: it is replaced by a new file, never written into.
    std::ofstream(params + "/.qzKorvane.lock") << "1\n";
    // Written while the folder still permits it; the loop below takes the write permission away
    // from both folders.
    const std::string settings =
        top.Write("params/check.ini", "[Korvane]\nStartStopIniFile=startstop_nt.d\n");
    for (const std::string& dir : {params, oldParams}) {
        std::filesystem::permissions(dir, std::filesystem::perms(0555));
    }
    // The child has no privileges and must be able to pass through this folder to reach the files.
    std::filesystem::permissions(top.path(), std::filesystem::perms(0755));
    const std::map<std::string, std::string> values = {
        {"EW_PARAMS", params}, {"EW_INSTALLATION", "INST_MEMPHIS"}, {"EW_LOG", top / "log"}};
    const EnvironmentLookup env = [values](const std::string& name) {
        auto it = values.find(name);
        return it == values.end() ? std::string() : it->second;
    };
    // The first text lacks its beginning, which names the module file and a line number; that part
    // is checked on its own in the child. The log folder is not made either, but its problem is
    // not among those looked for.
    const std::vector<std::string> expected = {
        ": OutRing PIKC_RING names no ring of the name files; the module cannot attach it",
        "parameter folder " + params + " cannot be written: Korvane cannot name its process in " +
            params + "/.qzKorvane.lock (the lock itself still holds)",
        "backup folder " + params +
            "/../OldParams cannot be written: no backup of the "
            "configuration files is made at start",
    };
    // Bit i set: problem i was found once; the ring problem names the module file's line.
    const int found = testing::InUnprivilegedChild([&] {
        FakeClock clock;
        const ConfigReport report = BuildConfigReport(settings, env, clock);
        int bits = 0;
        // The child can return only a number, so each text has one bit: 0b101 would mean that the
        // lock file's problem was absent or reported more than once. For the first text alone the
        // problem must also start with the module file's path.
        for (size_t i = 0; i < expected.size(); ++i) {
            const auto n = std::count_if(
                report.problems.begin(), report.problems.end(), [&](const std::string& p) {
                    return p.find(expected[i]) != std::string::npos &&
                           (i > 0 || p.starts_with(params + "/pick_ew.d line "));
                });
            bits |= n == 1 ? 1 << i : 0;
        }
        return bits;
    });
    EXPECT_EQ(found, 0b111);
}

}  // namespace
}  // namespace korvane
