/*
 * Covers the start of the program: working out the paths of the settings and name files, loading
 * the name tables, and applying the environment. LocateFiles is checked on plain strings with
 * made-up directories, while InitProgram runs on real files in a temporary directory with its
 * environment variables supplied by FakeEnvironment. InitProgram comes first, because
 * ApplyEnvironment then finds the installation's id in the tables it loaded. Failures are observed
 * in three places: the recorded message boxes, the problem callback and the log file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../foundations/TempDir.h"
#include "Fixtures.h"
#include "foundations/Clock.h"
#include "foundations/MessageBox.h"
#include "installation/WormUtils.h"

namespace korvane {
namespace {

using testing::FakeEnvironment;
using testing::TempDir;

TEST(WormUtils, LocateFilesFindsSettingsAndNameFiles) {
    struct Case {
        const char* commandLine;
        const char* ewParams;
        const char* programName;
        const char* settingsFile;
        const char* ewDFile;
    };
    // The command line is trimmed, and an empty one gives the default name with .ini. A relative
    // name goes under the parameter directory and an absolute one is kept, but the name files stay
    // in the parameter directory in both cases; /cwd stands in when that is empty. No ending is
    // added to a given name, so "second" stays /ew/params/second. For the program name only the
    // directory and a final .ini are removed: a.b.ini gives a.b, and .korvane stays whole.
    const Case cases[] = {
        {"", "/ew/params", "qzKorvane", "/ew/params/qzKorvane.ini", "/ew/params/earthworm.d"},
        {"  ", "/ew/params/", "qzKorvane", "/ew/params/qzKorvane.ini", "/ew/params/earthworm.d"},
        {"", "", "qzKorvane", "/cwd/qzKorvane.ini", "/cwd/earthworm.d"},
        {" station2.ini ", "/ew/params", "station2", "/ew/params/station2.ini",
         "/ew/params/earthworm.d"},
        {"second", "/ew/params", "second", "/ew/params/second", "/ew/params/earthworm.d"},
        {"sub/station2.ini", "/ew/params", "station2", "/ew/params/sub/station2.ini",
         "/ew/params/earthworm.d"},
        {"/ew/other/second.ini", "/ew/params", "second", "/ew/other/second.ini",
         "/ew/params/earthworm.d"},
        {"sub.d/station2", "/p", "station2", "/p/sub.d/station2", "/p/earthworm.d"},
        {"a.b.ini", "/", "a.b", "/a.b.ini", "/earthworm.d"},
        {".korvane", "/p", ".korvane", "/p/.korvane", "/p/earthworm.d"},
    };
    for (const Case& c : cases) {
        LocatedFiles f = LocateFiles(c.commandLine, "qzKorvane", c.ewParams, "/cwd");
        EXPECT_EQ(f.ProgramName, c.programName) << c.commandLine;
        EXPECT_EQ(f.SettingsFile, c.settingsFile) << c.commandLine;
        EXPECT_EQ(f.EwDFile, c.ewDFile) << c.commandLine;
        // Derives the global file's path from the expected one by swapping the last 11 characters,
        // the length of earthworm.d, so both must share a directory.
        EXPECT_EQ(f.EwGlobalDFile,
                  std::string(c.ewDFile).replace(std::string(c.ewDFile).rfind("earthworm.d"), 11,
                                                 "earthworm_global.d"))
            << c.commandLine;
    }
}

TEST(WormUtils, InitProgramLoadsTheNameTables) {
    TempDir dir;
    // Key 1000 is named in both files on purpose: the global file's SHARED must win over
    // WAVE_RING, while PICK_RING, which is in the local file alone, must still be found.
    dir.Write("earthworm_global.d", "Installation INST_X 12\nRing SHARED 1000\n");
    dir.Write("earthworm.d", "Ring WAVE_RING 1000\nRing PICK_RING 1005\nModule MOD_X 4\n");
    FakeClock clock;
    RecordingMessageBox box;
    ProgramValues program(clock, box);
    InitProgram(program, "site.ini",
                FakeEnvironment(
                    {{"EW_PARAMS", dir.path()}, {"EW_LOG", dir / "log"}, {"EW_HELP", "/ew/help"}}));
    EXPECT_EQ(program.ProgramName, "site");
    EXPECT_GT(program.MyProcessId, 0u);
    EXPECT_EQ(program.SettingsFile, dir / "site.ini");
    EXPECT_EQ(program.Settings.Filename(), dir / "site.ini");
    EXPECT_EQ(program.Logger.Logdir(), dir / "log");
    EXPECT_EQ(program.HelpDir, "/ew/help");
    EXPECT_EQ(program.Names.GetRingName(1000), "SHARED");
    EXPECT_EQ(program.Names.GetRingKey("PICK_RING"), 1005);
    EXPECT_EQ(program.Names.GetInstId("INST_X"), 12);
    EXPECT_TRUE(box.shown.empty());

    qzEwNt env(FakeEnvironment(
        {{"EW_PARAMS", dir.path()}, {"EW_INSTALLATION", "INST_X"}, {"EW_LOG", "/ew/log"}}));
    // INST_X gets its id 12 from the tables that InitProgram has already loaded, and the log
    // directory changes to the new environment's value.
    ApplyEnvironment(program, env);
    EXPECT_EQ(program.ParamsDir, dir.path());
    EXPECT_EQ(program.LogDir, "/ew/log");
    EXPECT_EQ(program.InstallationName, "INST_X");
    EXPECT_EQ(program.MyInstId, 12);
    EXPECT_EQ(program.EwGlobalDFile, dir / "earthworm_global.d");
}

// A missing name file does not stop the start: its tables stay empty, the log says so and one
// message box names every file that could not be read.
TEST(WormUtils, InitProgramGoesOnWithoutNameFiles) {
    TempDir dir;
    // Must exist beforehand, since is_empty below throws for a missing directory.
    std::filesystem::create_directory(dir / "log");
    dir.Write("earthworm.d", "Ring WAVE_RING 1000\n");
    FakeClock clock;
    RecordingMessageBox box;
    ProgramValues program(clock, box);
    std::vector<std::string> problems;
    // Set before InitProgram, as the problem is reported during that call.
    program.problems = [&](const std::string& p) { problems.push_back(p); };
    InitProgram(program, "", FakeEnvironment({{"EW_PARAMS", dir.path()}, {"EW_LOG", dir / "log"}}));
    EXPECT_EQ(program.Names.GetRingKey("WAVE_RING"), 1000);
    EXPECT_TRUE(program.Names.InstallationNames.empty());
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_NE(box.shown[0].text.find(dir / "earthworm_global.d"), std::string::npos);
    ASSERT_EQ(problems.size(), 1u);
    // The line waits for the log file's name; no file named by the date alone appears.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "log"));
    // Naming the log file releases the line held back since the start. The name joins program and
    // number, hence qzKorvane7.log_.
    program.Logger.LetFileName(program.ProgramName, 7);
    std::string log = TempDir::Read(program.Logger.CurrentLogPath());
    EXPECT_NE(log.find(dir / "earthworm_global.d"), std::string::npos);
    EXPECT_NE(program.Logger.CurrentLogPath().find("qzKorvane7.log_"), std::string::npos);

    // With both files missing there is still one box, and it names both; a lookup in the empty
    // tables gives UNKNOWN_RING.
    RecordingMessageBox box2;
    ProgramValues bare(clock, box2);
    TempDir empty;
    InitProgram(bare, "", FakeEnvironment({{"EW_PARAMS", empty.path()}}));
    ASSERT_EQ(box2.shown.size(), 1u);
    EXPECT_NE(box2.shown[0].text.find(empty / "earthworm.d"), std::string::npos);
    EXPECT_NE(box2.shown[0].text.find(empty / "earthworm_global.d"), std::string::npos);
    EXPECT_EQ(bare.Names.GetRingName(1000), "UNKNOWN_RING");
}

}  // namespace
}  // namespace korvane
