/*
 * Reads startstop files through qzStartStop and compares the rings, processes, general properties
 * and reported failures with expected values. A test sets up a TestProgram, writes
 * startstop_unix.d into its directory, builds a qzStartStop on the program and calls ReadInputFile
 * before it enumerates anything. The helpers flatten rings and processes into strings, so that one
 * assertion checks a whole list with its order. Message boxes and problem lines gather in the
 * TestProgram, which is why table-driven cases build a fresh one per case. The last test takes its
 * expected lists from regular expressions run over real files, independently of the reader.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "Program.h"
#include "installation/StartStop.h"

namespace korvane {
namespace {

using testing::TestProgram;

// Calls EnumRings until it returns false and joins name and size with a colon, so a ring of 1024
// reads as WAVE_RING:1024.
std::vector<std::string> RingTexts(qzStartStop& s) {
    std::vector<std::string> rings;
    std::string name;
    std::int32_t size = 0;
    while (s.EnumRings(name, size)) {
        rings.push_back(name + ":" + std::to_string(size));
    }
    return rings;
}

// Joins the five fields in the order program, input, priority, thread, display. An attribute that
// was not given leaves an empty place, as in "tool|a|||". The loop has to run to the false return,
// because that is what sets the enumeration back to the start for the next caller.
std::vector<std::string> ProcessTexts(qzStartStop& s) {
    std::vector<std::string> processes;
    std::string program, input, priority, thread, display;
    while (s.EnumModules(program, input, priority, thread, display)) {
        processes.push_back(program + "|" + input + "|" + priority + "|" + thread + "|" + display);
    }
    return processes;
}

// Holds the outcome by value, since the qzStartStop it was taken from ends with ReadStartStop.
struct Read {
    bool ok;
    std::vector<std::string> rings;
    std::vector<std::string> processes;
    std::vector<std::string> boxes;
};

// Writes the text under the name that a new qzStartStop has as its InputFile, so no name needs to
// be set. Problem lines are not copied into the result: callers look at them in t.
Read ReadStartStop(TestProgram& t, const std::string& text) {
    t.dir.Write("startstop_unix.d", text);
    qzStartStop s(t.program);
    bool ok = s.ReadInputFile();
    return {ok, RingTexts(s), ProcessTexts(s), t.BoxTexts()};
}

// The reader shows this same text when the file exists but a Ring line has no slot; the problem
// line is what tells the two apart.
const char kNotFound[] = "StartStop file startstop_unix.d not found.";

// Mixes keyword case, blanks and commas between fields, and comments in one file, and expects no
// problem line even for the unknown keyword PipeName.
TEST(StartStop, ReadsRingsAndProcessesInAnyKeywordCase) {
    TestProgram t;
    // The tables must be filled before the reading, which looks up the ring key and the module id
    // in them.
    t.Names("Ring WAVE_RING 1000\nRing PICK_RING 1005\nModule MOD_STARTSTOP 7\n");
    t.dir.Write("startstop_unix.d",
                "nRing 2\n"
                " Ring   WAVE_RING   1024   # comment\n"
                "RING,PICK_RING,100000\n"
                "MyModuleId MOD_STARTSTOP\n"
                "HeartbeatInt 15\n"
                "MyPriorityClass High\n"
                "LogFile 1\n"
                "KillDelay 30\n"
                "PipeName unknown keyword\n"
                "Process \"statmgr statmgr.d\"\n"
                "PriorityClass Normal\n"
                "ThreadPriority AboveNormal\n"
                "Display NewConsole\n"
                "process \"/ew/bin/pick_ew.EXE\"\n"
                "priorityclass RealTime\n"
                "Process \"tool a#b\"\n");
    qzStartStop s(t.program);
    ASSERT_TRUE(s.ReadInputFile());
    EXPECT_EQ(RingTexts(s), (std::vector<std::string>{"WAVE_RING:1024", "PICK_RING:100000"}));
    // PriorityClass, ThreadPriority and Display go to the latest Process line, while the My...
    // keywords go to GeneralProps. The # cuts the last line even inside the quotes: "tool a#b"
    // becomes an unclosed "tool a, which still gives program tool and input a.
    EXPECT_EQ(ProcessTexts(s), (std::vector<std::string>{
                                   "statmgr|statmgr.d|Normal|AboveNormal|NewConsole",
                                   "pick_ew|/ew/bin/pick_ew.ini|RealTime||",
                                   "tool|a|||",
                               }));
    // The primary ring is the key of the first Ring line: WAVE_RING is 1000 in the name table, and
    // PICK_RING with 1005 does not replace it.
    EXPECT_EQ(s.iPrimaryRing, 1000);
    EXPECT_EQ(s.iKillDelay, 30);
    EXPECT_EQ(s.GeneralProps.ModuleName, "MOD_STARTSTOP");
    EXPECT_EQ(s.GeneralProps.ModuleId, 7);
    EXPECT_EQ(s.GeneralProps.HeartBeatInterval, 15);
    EXPECT_EQ(s.GeneralProps.PriorityClass, "High");
    EXPECT_EQ(s.GeneralProps.Logfile, "1");
    EXPECT_TRUE(t.box.shown.empty());
    EXPECT_TRUE(t.problems.empty()) << t.problems.front();
}

// The Linux start-up program's file: MyClassName and MyPriority for itself, a Class/Priority
// line after each Process, HardKillDelay, no Display.
TEST(StartStop, ReadsTheLinuxStartUpProgramsFile) {
    TestProgram t;
    t.Names("Ring WAVE_RING 1000\nRing PICK_RING 1005\nModule MOD_STARTSTOP 1\n");
    t.dir.Write("startstop_unix.d",
                " nRing               2\n"
                " Ring   WAVE_RING 1024\n"
                " Ring   PICK_RING 1024\n"
                " MyModuleId    MOD_STARTSTOP  # Module Id for this program\n"
                " HeartbeatInt  50             # Heartbeat interval in seconds\n"
                " MyClassName   OTHER             # For this program\n"
                " MyPriority     0             # For this program\n"
                " LogFile        1\n"
                " KillDelay      30\n"
                " HardKillDelay  5             # If missing or 0, no KILL signal will be sent\n"
                " Process          \"pick_ew pick_ew.d\"\n"
                " Class/Priority    OTHER 0\n"
                " Process          \"copystatus WAVE_RING HYPO_RING\"\n"
                " Class/Priority    RT 10\n");
    qzStartStop s(t.program);
    ASSERT_TRUE(s.ReadInputFile());
    // The two values of a Class/Priority line land in the priority and thread places. Of the
    // arguments to copystatus just the first is kept as the input file, so HYPO_RING does not
    // appear.
    EXPECT_EQ(ProcessTexts(s), (std::vector<std::string>{"pick_ew|pick_ew.d|OTHER|0|",
                                                         "copystatus|WAVE_RING|RT|10|"}));
    // MyClassName and MyPriority fill the same two properties that the other file format sets by
    // MyPriorityClass and its thread counterpart, and the values stay text.
    EXPECT_EQ(s.GeneralProps.PriorityClass, "OTHER");
    EXPECT_EQ(s.GeneralProps.ThreadPriority, "0");
    EXPECT_EQ(s.iKillDelay, 30);
    EXPECT_EQ(s.iHardKillDelay, 5);
    EXPECT_EQ(s.GeneralProps.HeartBeatInterval, 50);
    EXPECT_TRUE(t.box.shown.empty());
    EXPECT_TRUE(t.problems.empty()) << t.problems.front();
}

// Nothing is read here: the constructor alone must give a usable record, with default file name,
// installation and a first heartbeat.
TEST(StartStop, StartsAsARunningStartStopRecord) {
    TestProgram t;
    qzStartStop s(t.program);
    EXPECT_EQ(s.GeneralProps.Executable, "startstop");
    EXPECT_EQ(s.GeneralProps.InputFile, "startstop_unix.d");
    EXPECT_EQ(s.GeneralProps.InstName, "INST_HOME");
    EXPECT_EQ(s.GeneralProps.InstId, 9);
    EXPECT_TRUE(s.GeneralProps.IsRunning());
    // Equality holds because the fixture's clock gives the same time at construction and at this
    // check.
    EXPECT_EQ(s.GeneralProps.dtHeartbeatRcvd(), t.clock.Now());
    EXPECT_EQ(s.iPrimaryRing, 0);
    std::string name;
    std::int32_t size;
    EXPECT_FALSE(s.EnumRings(name, size));
}

// Reading stops at a file it cannot read or a Ring line without a free slot; what was read
// before stays and the fixed message is shown.
TEST(StartStop, FailuresStopTheReadingAndShowTheMessage) {
    struct Case {
        const char* name;
        const char* text;
        bool ok;
        std::vector<std::string> rings;
        std::vector<std::string> processes;
    };
    // With nRing 2 the third Ring line fails, so A:1 and B:2 stay and the Process after it is not
    // read. A second nRing empties the list, which leaves B:2 alone. Fewer rings than counted is
    // no failure, and the unfilled slots are not enumerated: nRing 3 with one Ring line gives one
    // entry. A Display line before the first Process has no record to go to, so p keeps empty
    // attributes.
    const Case cases[] = {
        {"ring beyond the count",
         "nRing 2\nRing A 1\nRing B 2\nRing C 3\nProcess \"late late.d\"\n",
         false,
         {"A:1", "B:2"},
         {}},
        {"ring before nRing",
         "Process \"early early.d\"\nRing A 1\nnRing 1\nRing B 2\n",
         false,
         {},
         {"early|early.d|||"}},
        {"no nRing at all", "Ring WAVE_RING 1024\n", false, {}, {}},
        {"a later nRing starts the list again",
         "nRing 1\nRing A 1\nnRing 1\nRing B 2\n",
         true,
         {"B:2"},
         {}},
        {"fewer rings than counted", "nRing 3\nRing A 1\n", true, {"A:1"}, {}},
        {"attributes before any process",
         "Display NewConsole\nProcess \"p\"\n",
         true,
         {},
         {"p|p.ini|||"}},
    };
    for (const Case& c : cases) {
        TestProgram t;
        Read r = ReadStartStop(t, c.text);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        EXPECT_EQ(r.rings, c.rings) << c.name;
        EXPECT_EQ(r.processes, c.processes) << c.name;
        EXPECT_EQ(r.boxes, c.ok ? std::vector<std::string>{} : std::vector<std::string>{kNotFound})
            << c.name;
        // The problem lines also carry details such as the place in the file, so a search for the
        // common words decides whether the reading stopped.
        bool stopped = false;
        for (const std::string& p : t.problems) {
            stopped = stopped || p.find("reading stopped") != std::string::npos;
        }
        EXPECT_EQ(stopped, !c.ok) << c.name;
    }

    TestProgram t;
    qzStartStop s(t.program);
    // The name is taken from InputFile when the reading starts, so it can be changed after
    // construction, and the message shows the changed name.
    s.GeneralProps.InputFile = "missing.d";
    EXPECT_FALSE(s.ReadInputFile());
    EXPECT_EQ(t.BoxTexts(), std::vector<std::string>{"StartStop file missing.d not found."});
}

// An nRing that is no count stops the reading there, and the problem and the box name the
// value as written, not a missing file or a Ring line before nRing.
TEST(StartStop, ARingCountOutOfRangeIsNamed) {
    struct Case {
        const char* count;
        const char* named;
    };
    // 40000 lies above the 16-bit limit and 2147483648 above the signed 32-bit one, so the text
    // must be quoted from the file and not from a converted number. An empty field has nothing to
    // quote and gets a wording of its own.
    const Case cases[] = {
        {"-2", "nRing -2"},   {"40000", "nRing 40000"},      {"2147483648", "nRing 2147483648"},
        {"two", "nRing two"}, {"", "nRing without a count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        TestProgram t;
        Read r = ReadStartStop(t, "Process \"early early.d\"\nnRing " + std::string(c.count) +
                                      "\nRing A 1\nProcess \"late late.d\"\n");
        const std::string named = std::string(c.named) + " is not a ring count from 0 to 32767";
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.boxes,
                  std::vector<std::string>{"StartStop file startstop_unix.d: " + named + "."});
        // Comparing the whole list also proves that the Ring line after the bad count adds no
        // second problem.
        EXPECT_EQ(t.problems, std::vector<std::string>{t.dir / "startstop_unix.d" +
                                                       " line 2: " + named + "; reading stopped"});
        EXPECT_EQ(r.processes, std::vector<std::string>{"early|early.d|||"});
        EXPECT_TRUE(r.rings.empty());
    }

    // A count of 0 is a count: the Ring line after it is one too many, not one before nRing.
    TestProgram t;
    Read r = ReadStartStop(t, "nRing 0\nRing A 1\n");
    EXPECT_EQ(r.boxes, std::vector<std::string>{kNotFound});
    ASSERT_EQ(t.problems.size(), 1u);
    EXPECT_NE(t.problems[0].find("more Ring lines than nRing 0"), std::string::npos)
        << t.problems[0];
}

// Names missing from the tables do not fail the reading. The ring key falls back to 1999 and the
// module id to 255, and each lookup adds one problem line, two in all.
TEST(StartStop, UnknownFirstRingGivesTheFallbackKey) {
    TestProgram t;
    t.dir.Write("startstop_unix.d", "nRing 1\nRing NO_SUCH_RING 64\nMyModuleId MOD_NONE\n");
    qzStartStop s(t.program);
    EXPECT_TRUE(s.ReadInputFile());
    EXPECT_EQ(s.iPrimaryRing, 1999);
    EXPECT_EQ(s.GeneralProps.ModuleId, 255);
    EXPECT_EQ(t.problems.size(), 2u);
}

// The first word gives the program without its directory and without a final .exe in any case; the
// second word gives the input file. Without a second word the input file is the first word with
// .exe replaced by .ini, directory kept: /ew/bin/pick_ew.exe gives pick_ew and
// /ew/bin/pick_ew.ini. In my.exe.old the .exe is not at the end, so it stays.
TEST(StartStop, ProcessCommandGivesProgramAndInputFile) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"\"statmgr statmgr.d\"", "statmgr", "statmgr.d"},
        {"\"/ew/bin/pick_ew.exe\"", "pick_ew", "/ew/bin/pick_ew.ini"},
        {"\"Tool.Exe cfg.d extra\"", "Tool", "cfg.d"},
        {"\"my.exe.old\"", "my.exe.old", "my.exe.old.ini"},
        {"\"unclosed arg", "unclosed", "arg"},
        {"bare", "bare", "bare.ini"},
        {"\"\"", "", ".ini"},
    };
    for (const auto& [field, program, input] : cases) {
        StartStopProcess p = ParseProcessCommand(field);
        EXPECT_EQ(p.Program, program) << field;
        EXPECT_EQ(p.InputFile, input) << field;
    }
}

TEST(StartStop, EnumerationStartsOverAfterTheEnd) {
    TestProgram t;
    Read first = ReadStartStop(t, "Process \"a\"\nProcess \"b\"\n");
    // Guards the comparisons below, which would also hold if every list were empty.
    ASSERT_EQ(first.processes.size(), 2u);
    // A new reader on the same directory finds the file that ReadStartStop wrote.
    qzStartStop s(t.program);
    s.ReadInputFile();
    EXPECT_EQ(ProcessTexts(s), first.processes);
    EXPECT_EQ(ProcessTexts(s), first.processes);
}

// What a person reading the real startstop files lists: the rings after nRing and the
// uncommented Process lines.
TEST(StartStop, RealStartStopFilesGiveEveryRingAndProcess) {
    // Both patterns are anchored to the line's start with nothing but blanks allowed before the
    // keyword, so lines commented out with # do not match.
    const std::regex ringLine(R"(^\s*Ring\s+(\S+)\s+(\d+).*)");
    // Requires two words inside the quotes, so a Process line without an argument would be missing
    // from the expected list.
    const std::regex processLine(R"(^\s*Process\s+"(\S+)\s+(\S+)[^"]*".*)");
    for (const char* file : {"ew-stock/startstop_nt.d", "ew-memphis/startstop_nt.d",
                             "ew-memphis/startstop_unix.d", "ew-phaseworm/startstop_unix.d"}) {
        std::vector<std::string> rings, processes;
        for (const std::string& line : testing::FileLines(testing::DataFile(file))) {
            std::smatch m;
            if (std::regex_match(line, m, ringLine)) {
                rings.push_back(m[1].str() + ":" + m[2].str());
            } else if (std::regex_match(line, m, processLine)) {
                processes.push_back(m[1].str() + "|" + m[2].str());
            }
        }
        TestProgram t;
        // The file names carry a subdirectory and are resolved against ParamsDir, so it points at
        // the data directory instead of the temporary one.
        t.program.ParamsDir = testing::DataDir();
        qzStartStop s(t.program);
        s.GeneralProps.InputFile = file;
        ASSERT_TRUE(s.ReadInputFile()) << file;
        EXPECT_EQ(RingTexts(s), rings) << file;
        std::vector<std::string> read;
        for (const StartStopProcess& p : s.Processes()) {
            read.push_back(p.Program + "|" + p.InputFile);
        }
        EXPECT_EQ(read, processes) << file;
        // If the patterns and the reader both found nothing, the comparisons above would pass;
        // these two checks rule that out.
        EXPECT_FALSE(rings.empty());
        EXPECT_FALSE(processes.empty());
        // The phaseworm file sets a heartbeat of 30 seconds, the other three set 15.
        EXPECT_EQ(s.GeneralProps.HeartBeatInterval,
                  std::string(file).find("phaseworm") == std::string::npos ? 15 : 30)
            << file;
    }
}

}  // namespace
}  // namespace korvane
