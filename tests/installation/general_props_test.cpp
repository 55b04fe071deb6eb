/*
 * Checks the state kept for one module: identity, process id, heartbeat, restart and last message,
 * with the events raised when they change, and the reading of that state from a module's input
 * file. A test builds a TestProgram, creates a qzGenericModule on it and works on the module's
 * GeneralProps. Names must be loaded before ReadInputFile where ids matter, because the ids come
 * from the program's name tables. The fake clock stands still unless advanced, so times are
 * compared for equality.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <string>
#include <vector>

#include "Fixtures.h"
#include "Program.h"
#include "installation/GeneralProps.h"

namespace korvane {
namespace {

using testing::TestProgram;

// Counts how often each event is raised.
struct EventLog {
    // The four handlers write to one list, so the order across different events is kept as well.
    // They hold this, so the log must stay in place while events can still be raised.
    explicit EventLog(qzGeneralProps& g) {
        g.NewHeartBeat.Subscribe([this] { events.push_back("heartbeat"); });
        g.NewMessage.Subscribe([this] { events.push_back("message"); });
        g.IsRestarting.Subscribe([this] { events.push_back("restarting"); });
        g.NewProcessId.Subscribe([this] { events.push_back("pid"); });
    }
    std::vector<std::string> events;
};

TEST(GeneralProps, StartValues) {
    TestProgram t;
    qzGenericModule m(t.program);
    const qzGeneralProps& g = m.GeneralProps;
    // Name and id come from the program, which TestProgram sets to INST_HOME and 9.
    EXPECT_EQ(g.InstName, "INST_HOME");
    EXPECT_EQ(g.InstId, 9);
    EXPECT_EQ(g.ModuleId, 0);
    EXPECT_EQ(g.HeartBeatInterval, 0);
    EXPECT_EQ(g.StartTime, t.clock.Now());
    EXPECT_EQ(g.RestartTime, DateTime::FromParts(1980, 5, 18));
    EXPECT_EQ(g.LastRestartEmailNotification, DateTime());
    EXPECT_EQ(g.InputfileCreationTime, DateTime());
    // The heartbeat time starts a minute ahead on both clocks, so a new module's heartbeat age
    // begins at -60 s.
    EXPECT_EQ(g.dtHeartbeatRcvd(), t.clock.Now().AddSeconds(60));
    EXPECT_EQ(g.HeartbeatRcvdMonotonic(), t.clock.MonotonicSeconds() + 60);
    EXPECT_FALSE(g.IsRunning());
    EXPECT_FALSE(g.Restarting());
    EXPECT_EQ(g.ProcessId(), 0u);
}

TEST(GeneralProps, PropertiesRaiseTheirEvents) {
    TestProgram t;
    qzGenericModule m(t.program);
    qzGeneralProps& g = m.GeneralProps;
    EventLog log(g);

    // Going from 0 to 42 and from 42 to 43 raises the event, which accounts for the two pid
    // entries at the end.
    g.ProcessId(42);
    g.ProcessId(42);  // the same id again: no event
    g.ProcessId(43);
    // Moves the clock off the start time, so the restart time checked below cannot be a leftover.
    t.clock.Advance(10);
    EXPECT_EQ(g.RestartRequests(), 0u);
    g.Restarting(true);
    EXPECT_EQ(g.RestartRequests(), 1u);
    EXPECT_TRUE(g.Restarting());
    EXPECT_FALSE(g.IsRunning());
    EXPECT_EQ(g.RestartTime, t.clock.Now());
    EXPECT_EQ(g.RestartMonotonic(), t.clock.MonotonicSeconds());

    t.clock.Advance(5);
    // Storing a heartbeat time does more than keep it: it ends the restarting state, marks the
    // module as running and notes the monotonic reading.
    g.dtHeartbeatRcvd(t.clock.Now());  // a heartbeat while restarting
    EXPECT_FALSE(g.Restarting());
    EXPECT_TRUE(g.IsRunning());
    EXPECT_EQ(g.HeartbeatRcvdMonotonic(), t.clock.MonotonicSeconds());

    DateTime restart = g.RestartTime;
    g.Restarting(false);  // clears running, no event, time kept, no request counted
    EXPECT_FALSE(g.IsRunning());
    EXPECT_EQ(g.RestartTime, restart);
    EXPECT_EQ(g.RestartRequests(), 1u);

    const DateTime arrival = t.clock.Now().AddSeconds(-2);  // the caller's arrival time
    // A negative reading means that no message has arrived yet.
    EXPECT_LT(g.MessageRcvdMonotonic(), 0);
    // Without a fifth argument the monotonic reading is taken from the clock now, although the
    // arrival time given is 2 s old.
    g.NewMessageRcvd(3, 120, 1000, arrival);
    EXPECT_EQ(g.MessageRcvdMonotonic(), t.clock.MonotonicSeconds());
    g.NewMessageRcvd(3, 120, 1000, arrival, 77.5);  // the caller's monotonic reading
    EXPECT_EQ(g.MessageRcvdMonotonic(), 77.5);
    std::uint8_t type = 0;
    std::int32_t length = 0;
    std::int16_t ring = 0;
    DateTime when;
    g.GetLastMessage(type, length, ring, when);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(length, 120);
    EXPECT_EQ(ring, 1000);
    EXPECT_EQ(when, arrival);

    // Neither the repeated process id nor Restarting(false) may show up here.
    EXPECT_EQ(log.events, (std::vector<std::string>{"pid", "pid", "restarting", "heartbeat",
                                                    "message", "message"}));
}

// Covers leaving between two raises and leaving in the middle of one. The second handler removes
// the third, which was subscribed after it and so must not be called in the same raise: calls ends
// at 1, not 101.
TEST(GeneralProps, ObserversCanLeave) {
    TestProgram t;
    qzGenericModule m(t.program);
    int calls = 0;
    Event::Token token = m.GeneralProps.NewHeartBeat.Subscribe([&] { ++calls; });
    // Declared before its subscription because the handler below refers to it; it gets the real
    // token before the first raise.
    Event::Token other = 0;
    m.GeneralProps.NewHeartBeat.Subscribe([&] { m.GeneralProps.NewHeartBeat.Unsubscribe(other); });
    other = m.GeneralProps.NewHeartBeat.Subscribe([&] { calls += 100; });
    m.GeneralProps.dtHeartbeatRcvd(t.clock.Now());
    m.GeneralProps.NewHeartBeat.Unsubscribe(token);
    // With token gone nothing counts this raise, while the remaining handler unsubscribes a token
    // that has already left, which must do no harm.
    m.GeneralProps.dtHeartbeatRcvd(t.clock.Now());
    EXPECT_EQ(calls, 1);
}

// One input file text and the values expected in the module after it is read.
struct InputCase {
    const char* name;
    const char* text;
    const char* moduleName;
    int moduleId;
    int heartbeat;
    const char* instName;
    int instId;
};

// Pins the file syntax. The last matching line wins, so MOD_A followed by MOD_X gives id 5 and
// heartbeats 10 then 20 give 20. A blank before the equals sign or a word instead of a number
// leaves the heartbeat at 0 without a problem being reported. An unknown name is kept as text with
// the id 255.
TEST(GeneralProps, ReadInputFileTakesIdentityAndHeartbeat) {
    const InputCase cases[] = {
        {"fields and comment", "MyModuleId MOD_X # the id\n", "MOD_X", 5, 0, "INST_HOME", 9},
        {"key=value", "HeartBeatInt=30\n", "", 0, 30, "INST_HOME", 9},
        {"blank before =", "HeartBeatInt =30\n", "", 0, 0, "INST_HOME", 9},
        {"all spellings, later wins",
         "MyModId MOD_A\nMODULEID MOD_X\nHeartbeatInterval 10\nheartbeatint 20\n", "MOD_X", 5, 20,
         "INST_HOME", 9},
        {"MyModName and InstId", "MyModName\tMOD_A\nInstId INST_OTHER\n", "MOD_A", 4, 0,
         "INST_OTHER", 3},
        {"value with blanks before the comment", "MyModuleId=MOD_X   # id\n", "MOD_X", 5, 0,
         "INST_HOME", 9},
        {"unknown names", "MyModuleId MOD_NONE\nInstId INST_NONE\n", "MOD_NONE", 255, 0,
         "INST_NONE", 255},
        {"not a number", "HeartbeatInt soon\n", "", 0, 0, "INST_HOME", 9},
        {"CR LF and bare LF", "MyModuleId MOD_A\r\nHeartbeatInt 7\n", "MOD_A", 4, 7, "INST_HOME",
         9},
        {"a mention in a comment", "# MyModuleId MOD_A\n", "", 0, 0, "INST_HOME", 9},
    };
    for (const InputCase& c : cases) {
        // A new program for each case keeps names, problems and shown boxes from leaking into the
        // next.
        TestProgram t;
        t.Names("Module MOD_A 4\nModule MOD_X 5\nInstallation INST_OTHER 3\n");
        t.dir.Write("mod.d", c.text);
        qzGenericModule m(t.program);
        m.GeneralProps.InputFile = "mod.d";
        EXPECT_TRUE(m.GeneralProps.ReadInputFile(t.program)) << c.name;
        const qzGeneralProps& g = m.GeneralProps;
        EXPECT_EQ(g.ModuleName, c.moduleName) << c.name;
        EXPECT_EQ(g.ModuleId, c.moduleId) << c.name;
        EXPECT_EQ(g.HeartBeatInterval, c.heartbeat) << c.name;
        EXPECT_EQ(g.InstName, c.instName) << c.name;
        EXPECT_EQ(g.InstId, c.instId) << c.name;
        EXPECT_TRUE(t.box.shown.empty()) << c.name;
        // The case with id 255 has an unknown module and an unknown installation, and so expects
        // two problems.
        EXPECT_EQ(t.problems.size(), c.moduleId == 255 ? 2u : 0u) << c.name;
    }
}

TEST(GeneralProps, UnreadableInputFileShowsErrorAndKeepsMembers) {
    TestProgram t;
    qzGenericModule m(t.program);
    m.GeneralProps.InputFile = "absent.d";
    // A value set beforehand shows that a failed read leaves it alone rather than resetting it.
    m.GeneralProps.HeartBeatInterval = 12;
    EXPECT_FALSE(m.GeneralProps.ReadInputFile(t.program));
    EXPECT_EQ(m.GeneralProps.HeartBeatInterval, 12);
    // The box shows the path alone; the collected problem also carries the system's reason, as the
    // next test checks.
    EXPECT_EQ(t.BoxTexts(), std::vector<std::string>{"Error reading " + (t.dir / "absent.d")});
}

// The startstop file names an input file relative to the parameter folder or by its absolute
// path; either way the file read, and the one an error names, is that one.
TEST(GeneralProps, InputFileIsUnderTheParameterFolderUnlessAbsolute) {
    TestProgram t;
    testing::TempDir elsewhere;
    t.dir.Write("here.d", "HeartBeatInt 11\n");
    const std::string absolute = elsewhere.Write("Pick_EW.ini", "HeartBeatInt 22\n");
    const struct {
        std::string inputFile;
        bool read;
        int heartbeat;
        std::string problem;
    } cases[] = {
        {"here.d", true, 11, ""},
        {absolute, true, 22, ""},
        {elsewhere / "gone.d", false, 0,
         "Error reading " + (elsewhere / "gone.d") + ": " + std::strerror(ENOENT)},
        {"gone.d", false, 0, "Error reading " + (t.dir / "gone.d") + ": " + std::strerror(ENOENT)},
    };
    for (const auto& c : cases) {
        // The program is shared by the cases, so problems of the previous one must go first. The
        // module is new each time, so a failed read leaves its heartbeat at 0.
        t.problems.clear();
        qzGenericModule m(t.program);
        m.GeneralProps.InputFile = c.inputFile;
        EXPECT_EQ(m.GeneralProps.ReadInputFile(t.program), c.read) << c.inputFile;
        EXPECT_EQ(m.GeneralProps.HeartBeatInterval, c.heartbeat) << c.inputFile;
        EXPECT_EQ(t.problems, c.problem.empty() ? std::vector<std::string>{}
                                                : std::vector<std::string>{c.problem})
            << c.inputFile;
    }
}

TEST(GeneralProps, RealModuleFilesGiveIdsAndHeartbeats) {
    struct Case {
        const char* file;
        const char* moduleName;
        int heartbeat;
    };
    const Case cases[] = {
        {"ew-stock/pick_ew.d", "MOD_PICK_EW", 30},
        {"ew-stock/wave_serverV.d", "MOD_WAVESERVERV", 15},  // HeartBeatInt
        {"ew-stock/statmgr.d", "MOD_STATMGR", 0},
        {"ew-memphis/pick_ew.d", "MOD_PICK_EW", 30},
        {"ew-memphis/wave_serverV.d", "MOD_WAVESERVERV", 30},
        {"ew-memphis/statmgr.d", "MOD_STATMGR", 0},  // CR LF line ends
        {"ew-phaseworm/statmgr.d", "MOD_STATMGR", 0},
    };
    for (const Case& c : cases) {
        TestProgram t;
        // The part before the slash is the installation folder: ew-stock/pick_ew.d gives ew-stock,
        // whose own name file is loaded.
        std::string installation = std::string(c.file).substr(0, std::string(c.file).find('/'));
        t.program.Names.ReadNameFile(testing::DataFile(installation + "/earthworm.d"));
        // The case names already contain the installation folder, so the parameter folder is its
        // parent.
        t.program.ParamsDir = testing::DataDir();
        qzGenericModule m(t.program);
        m.GeneralProps.InputFile = c.file;
        ASSERT_TRUE(m.GeneralProps.ReadInputFile(t.program)) << c.file;
        EXPECT_EQ(m.GeneralProps.ModuleName, c.moduleName) << c.file;
        EXPECT_EQ(m.GeneralProps.ModuleId, t.program.Names.GetModuleId(c.moduleName)) << c.file;
        // Needed beside the comparison above, which would also hold if the name were unknown and
        // both sides gave 255.
        EXPECT_NE(m.GeneralProps.ModuleId, 255) << c.file;
        EXPECT_EQ(m.GeneralProps.HeartBeatInterval, c.heartbeat) << c.file;
    }
}

}  // namespace
}  // namespace korvane
