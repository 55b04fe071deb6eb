// The start-up program's table of processes as Korvane reads it, and the installation's
// processes as it finds them on this host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/manager/StartupTable.h"

namespace korvane {
namespace {

// A reply as Earthworm's start-up program writes it: long names and arguments cut from the
// front, a dead module without class and CPU time, a module restarting.
constexpr const char* kReply = R"(
        Hostname-OS:            seismo1 - Linux 6.1.0
        Start time (UTC):       Sun Jan  3 15:58:20 2027
        Current time (UTC):     Sun Jan  3 16:08:20 2027
        Disk space avail:       9041876 kb
        Ring  1 name/key/size:  WAVE_RING / 1000 / 1024 kb
        Startstop Version:      v7.10 2019-08-13 (64 bit)

  Process  Process               Class/    CPU
   Name      Id      Status     Priority   Used    Argument
  -------  -------   ------     --------   ----    --------
startstop     4711    Alive      OTHER/ 0  00:00:00  startstop_unix.d
maketrace     4712    Alive      OTHER/ 0  00:00:01  maketrace.d
  gaplist     4713    Dead                           gaplist.d
  gaplist     4714    Restarting                     gaplist2
<ry_long_picker     4715    Alive      RR/10   00:01:02  -v <ng_input_file.d
   export     4716    Alive      OTHER/ 0  00:00:00  export.d
)";

TEST(StartupTableTest, RowsOfAReply) {
    const std::vector<StartupRow> rows = ParseStartupTable(kReply);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].program, "startstop");
    EXPECT_EQ(rows[0].pid, 4711u);
    EXPECT_EQ(rows[0].arguments, std::vector<std::string>{"startstop_unix.d"});
    EXPECT_EQ(rows[1].status, "Alive");
    EXPECT_EQ(rows[1].arguments, std::vector<std::string>{"maketrace.d"});
    EXPECT_EQ(rows[2].status, "Dead");
    EXPECT_EQ(rows[2].arguments, std::vector<std::string>{"gaplist.d"});
    EXPECT_EQ(rows[3].status, "Restarting");
    EXPECT_EQ(rows[4].arguments, (std::vector<std::string>{"-v", "<ng_input_file.d"}));
    EXPECT_TRUE(ParseStartupTable("no table here\n4711 Alive\n").empty());
}

TEST(StartupTableTest, EachModuleFindsItsRowOnce) {
    const std::vector<StartupRow> rows = ParseStartupTable(kReply);
    struct Case {
        ModuleCommand module;
        int row;
    };
    const std::vector<Case> cases = {
        {{"maketrace", "maketrace.d"}, 1},
        {{"gaplist", "gaplist.d"}, 2},
        {{"gaplist", "gaplist2.d"}, 3},                      // its ".d" dropped
        {{"a_very_long_picker", "a_long_input_file.d"}, 4},  // both cut from the front
        {{"export", "export.d"}, 5},
        {{"export", "other.d"}, -1},
        {{"startstop", "startstop_unix.d"}, -1},  // the start-up program's own row is no module
    };
    std::vector<ModuleCommand> modules;
    for (const Case& c : cases) {
        modules.push_back(c.module);
    }
    const std::vector<int> found = MatchStartupRows(rows, modules);
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(found[i], cases[i].row)
            << cases[i].module.program << " " << cases[i].module.inputFile;
    }
    // Two modules of one command take one row each, in order.
    const std::string twice = std::string(kReply) + "  gaplist     4720    Alive      gaplist.d\n";
    EXPECT_EQ(MatchStartupRows(ParseStartupTable(twice),
                               {{"gaplist", "gaplist.d"}, {"gaplist", "gaplist.d"}}),
              (std::vector<int>{2, 6}));
    EXPECT_EQ(StartupTableRequest(2), "2\n");
}

LocalProcess Process(pid_t pid, pid_t parent, std::vector<std::string> argv,
                     std::string params = {}, std::string cwd = {}, double age = 5) {
    LocalProcess p;
    p.pid = pid;
    p.parent = parent;
    p.argv = std::move(argv);
    p.params = std::move(params);
    p.cwd = std::move(cwd);
    p.ageSeconds = age;
    return p;
}

TEST(StartupTableTest, TheInstallationsProcessesOnThisHost) {
    const std::vector<ModuleCommand> modules = {
        {"pick_ew", "pick.d"}, {"binder_ew", "binder.d"}, {"copystatus", "copystatus.ini"}};
    const std::vector<LocalProcess> processes = {
        // Another installation's start-up program and its picker.
        Process(100, 1, {"startstop", "startstop_unix.d"}, "/other/params"),
        Process(101, 100, {"pick_ew", "pick.d"}),
        // This installation's: the picker runs in a console, copystatus without a file.
        Process(200, 1, {"/opt/ew/bin/startstop", "startstop_unix.d"}, "/ew/params"),
        Process(201, 200, {"xterm", "-T", "pick_ew pick.d", "-e", "pick_ew", "pick.d"}),
        Process(202, 201, {"pick_ew", "pick.d"}, {}, {}, 3), Process(203, 200, {"copystatus"}),
        Process(204, 1, {"binder_ew", "binder.d"}),  // not the start-up program's
    };
    const std::vector<const LocalProcess*> found = FindInstallationProcesses(
        processes, "startstop", "startstop_unix.d", "/ew/params/", modules);
    ASSERT_EQ(found.size(), 4u);
    ASSERT_NE(found[0], nullptr);
    EXPECT_EQ(found[0]->pid, 200);
    ASSERT_NE(found[1], nullptr);
    EXPECT_EQ(found[1]->pid, 202);
    EXPECT_EQ(found[1]->ageSeconds, 3);
    EXPECT_EQ(found[2], nullptr);
    ASSERT_NE(found[3], nullptr);
    EXPECT_EQ(found[3]->pid, 203);

    // Known by its working folder; and two start-up programs that cannot be told apart give none.
    EXPECT_EQ(FindInstallationProcesses(
                  {Process(300, 1, {"kv-startstop", "startstop_unix.d"}, {}, "/ew/params"),
                   Process(301, 300, {"pick_ew", "pick.d"})},
                  "startstop", "startstop_unix.d", "/ew/params", modules)[1]
                  ->pid,
              301);
    const std::vector<const LocalProcess*> none =
        FindInstallationProcesses({Process(400, 1, {"startstop"}), Process(401, 1, {"startstop"}),
                                   Process(402, 400, {"pick_ew", "pick.d"})},
                                  "startstop", "startstop_unix.d", "/ew/params", modules);
    EXPECT_EQ(none[0], nullptr);
    EXPECT_EQ(none[1], nullptr);
}

// This host's own list: this test is found with its arguments and a sane age.
TEST(StartupTableTest, ThisHostsProcessesAreListed) {
    const std::vector<LocalProcess> processes = ListLocalProcesses();
    auto self = std::find_if(processes.begin(), processes.end(),
                             [](const LocalProcess& p) { return p.pid == getpid(); });
    ASSERT_NE(self, processes.end());
    EXPECT_EQ(self->parent, getppid());
    EXPECT_FALSE(self->argv.empty());
    EXPECT_GE(self->ageSeconds, 0);
    EXPECT_LT(self->ageSeconds, 3600);
}

}  // namespace
}  // namespace korvane
