/*
 * Builds the list of modules from a start file and the input files of the programs it starts.
 * BuildModuleList reads the start file first, then adds a record for each started program except
 * copystatus, in file order. The tests write these files into a temporary directory and check the
 * records, and also what remains when a file is absent.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <string>

#include "Program.h"
#include "installation/ModuleList.h"

namespace korvane {
namespace {

using testing::TestProgram;

// Sets access and modification time alike, in whole seconds. A failed assertion here ends only
// this helper, not the calling test.
void SetModificationTime(const std::string& path, double epochSeconds) {
    struct utimbuf times {};
    times.actime = times.modtime = static_cast<time_t>(epochSeconds);
    ASSERT_EQ(utime(path.c_str(), &times), 0);
}

// The start file has four Process lines; copystatus gets no record, so the start file's own record
// plus three others make 4.
TEST(ModuleList, StartStopFirstThenEveryStartedProgramButCopystatus) {
    TestProgram t;
    t.Names(
        "Module MOD_STARTSTOP 1\nModule MOD_PICK 3\nInstallation INST_HOME 9\n"
        "Installation INST_FAR 20\n");
    t.dir.Write("ss.d",
                "nRing 1\nRing WAVE_RING 64\nMyModuleId MOD_STARTSTOP\nHeartbeatInt 15\n"
                "Process \"copystatus WAVE_RING STATUS_RING\"\n"
                "Process \"pick_ew pick.d\"\nPriorityClass High\nDisplay NoNewConsole\n"
                "Process \"StartStop other.d\"\n"
                "Process \"absent absent.d\"\n");
    t.dir.Write("pick.d", "MyModId MOD_PICK\nHeartbeatInt 30\nInstId INST_FAR\n");
    t.dir.Write("other.d", "MyModuleId MOD_STARTSTOP\n");
    // Done after the writes, since writing a file would set its modification time anew.
    SetModificationTime(t.dir / "ss.d", 1048334400.0);
    SetModificationTime(t.dir / "pick.d", 1048334460.0);

    ModuleListResult built = BuildModuleList(t.program, "ss.d");
    ASSERT_TRUE(built.found);
    const auto& modules = built.List.Modules;
    ASSERT_EQ(modules.size(), 4u);
    const qzStartStop& s = built.List.StartStop();
    EXPECT_EQ(s.GeneralProps.InputFile, "ss.d");
    EXPECT_EQ(s.GeneralProps.InputfileCreationTime, DateTime::FromEpochSeconds(1048334400.0));
    EXPECT_EQ(s.GeneralProps.InstId, 9);
    EXPECT_EQ(s.GeneralProps.HeartBeatInterval, 15);

    // Executable, input file, priority and console come from the start file; id, heartbeat and
    // installation come from pick.d.
    const qzGeneralProps& pick = modules[1]->GeneralProps;
    EXPECT_EQ(pick.Executable, "pick_ew");
    EXPECT_EQ(pick.InputFile, "pick.d");
    EXPECT_EQ(pick.PriorityClass, "High");
    EXPECT_EQ(pick.NewConsole, "NoNewConsole");
    EXPECT_EQ(pick.ModuleId, 3);
    EXPECT_EQ(pick.HeartBeatInterval, 30);
    EXPECT_EQ(pick.InstName, "INST_FAR");
    EXPECT_EQ(pick.InstId, 20);
    EXPECT_EQ(pick.InputfileCreationTime, DateTime::FromEpochSeconds(1048334460.0));
    EXPECT_FALSE(pick.IsRunning());

    // A started program named StartStop gets the derived type and counts as running at once,
    // unlike pick_ew above.
    ASSERT_NE(dynamic_cast<const qzStartStop*>(modules[2].get()), nullptr);
    EXPECT_EQ(modules[2]->GeneralProps.Executable, "StartStop");
    EXPECT_EQ(modules[2]->GeneralProps.ModuleId, 1);
    EXPECT_TRUE(modules[2]->GeneralProps.IsRunning());

    // A program whose input file cannot be read keeps its place in the list, with an empty file
    // time.
    EXPECT_EQ(modules[3]->GeneralProps.InputfileCreationTime, DateTime());
    EXPECT_EQ(t.BoxTexts(), std::vector<std::string>{"Error reading " + (t.dir / "absent.d")});
}

// Even when nothing was found the list holds one record, so StartStop() can still be called;
// callers have to look at found.
TEST(ModuleList, MissingStartStopFileLeavesOnlyTheUnreadRecord) {
    TestProgram t;
    ModuleListResult built = BuildModuleList(t.program, "StartStop_nt.d");
    EXPECT_FALSE(built.found);
    ASSERT_EQ(built.List.Modules.size(), 1u);
    EXPECT_TRUE(built.List.StartStop().Rings().empty());
    EXPECT_EQ(t.problems, std::vector<std::string>{"Startstop input " + (t.dir / "StartStop_nt.d") +
                                                   " not found."});
}

}  // namespace
}  // namespace korvane
