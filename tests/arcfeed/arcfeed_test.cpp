// arcfeed run as a program on the fixture archive files and made-up ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ewconfig.h"
#include "test_support.h"
#include "transport.h"

namespace {

using kvtest::Result;

constexpr long kHypoRing = 1015;  // HYPO_RING in the stock installation
const std::string kArc = FIXTURES "/arc/";
// Size in bytes at which arcfeed closes a message although no "$" line has come.
constexpr std::size_t kLimit = 56699;

struct Message {
    MSG_LOGO logo;
    std::string text;
};

// Each test gets its own transport ring under the key that HYPO_RING has in the stock name files,
// so arcfeed, started with that ring's name, attaches the ring this process made. The test then
// reads the ring directly to see what was put.
class Arcfeed : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("EW_PARAMS", FIXTURES "/ew-stock", 1);
        setenv("EW_INSTALLATION", "INST_MEMPHIS", 1);
        ASSERT_EQ(tport_create(&ring, 1024 * 1024, kHypoRing), 0) << tport_error();
    }
    void TearDown() override {
        tport_destroy(&ring);
        unsetenv("EW_PARAMS");
        unsetenv("EW_INSTALLATION");
    }
    // Runs the program with the names as its input. The program's path goes in front of the
    // arguments, so an empty list runs it with none at all, while leaving the list out gives two
    // valid ones.
    Result Feed(const std::string& names,
                std::vector<std::string> args = {"HYPO_RING", "MOD_EQPROC"}) {
        args.insert(args.begin(), ARCFEED);
        return kvtest::Run(args, names);
    }
    // Drains the ring: the wildcards accept messages of any type, module and installation, and a
    // message once taken is not returned again, so a table-driven test can call this after each
    // case and see that case's messages alone. A status other than GET_OK ends the loop, so
    // trouble in reading shows up as too few messages.
    std::vector<Message> Taken() {
        std::vector<Message> got;
        MSG_LOGO any{WILD, WILD, WILD};
        std::string buf(1 << 20, '\0');
        Message m;
        long len;
        while (tport_getmsg(&ring, &any, 1, &m.logo, &len, buf.data(), buf.size(), nullptr) ==
               GET_OK) {
            m.text = buf.substr(0, len);
            got.push_back(m);
        }
        return got;
    }
    // Starts the search two characters from the end to step over the closing line feed. For "a\n$
    // 1\n", size 6, it searches back from index 4, finds the line feed at 1 and returns "$ 1\n".
    // With no earlier line feed rfind gives npos, npos + 1 is 0, and the whole text comes back.
    static std::string LastLine(const std::string& text) {
        std::size_t start = text.rfind('\n', text.size() - 2);
        return text.substr(start + 1);
    }
    kvtest::RingNamespace ns;
    SHM_INFO ring{};
    kvtest::ScratchDir dir;
};

TEST_F(Arcfeed, FixtureFilesGiveOneMessagePerEvent) {
    const char* files[] = {"200512132009_29.arc", "200512151328_35.arc", "test2000.arc"};
    std::string names, all;
    for (const char* f : files) {
        names += kArc + f + "\n";
        all += kvtest::ReadFile(kArc + f);
    }
    Result r = Feed(names);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "arcfeed: 3 files, 5 events put\n");
    std::vector<Message> msgs = Taken();
    ASSERT_EQ(msgs.size(), 5u);
    std::string joined;
    // One event each from the first two files and three from test2000.arc, in the order of the
    // names and of the events within a file.
    const std::size_t lengths[] = {3926, 20206, 39151, 24391, 9426};
    for (std::size_t i = 0; i < msgs.size(); ++i) {
        const Message& m = msgs[i];
        EXPECT_EQ(m.logo.type, 14);   // TYPE_HYP2000ARC
        EXPECT_EQ(m.logo.mod, 32);    // MOD_EQPROC
        EXPECT_EQ(m.logo.instid, 6);  // INST_MEMPHIS
        EXPECT_EQ(m.text.size(), lengths[i]);
        std::string last = LastLine(m.text);
        EXPECT_EQ(last[0], '$') << i;
        EXPECT_LT(last.size(), 76u) << i;  // a short "$" line and its line feed
        EXPECT_EQ(m.text.back(), '\n');
        joined += m.text;
    }
    EXPECT_EQ(joined, all);  // nothing lost, nothing added
}

TEST_F(Arcfeed, UsageWithWrongArgumentCount) {
    // None, one and three arguments; the usage text goes to standard error, yet the exit status is
    // 0.
    const std::vector<std::vector<std::string>> cases = {{}, {"HYPO_RING"}, {"A", "B", "C"}};
    for (const auto& args : cases) {
        Result r = Feed("", args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err,
                  "Usage:   arcfeed <ring_name> <module_id>\n"
                  "Example: arcfeed HYPO_RING MOD_EQPROC\n");
    }
}

TEST_F(Arcfeed, StartupFailuresExit255) {
    // Knows the ring, the module and the installation but no message type, so with this file only
    // the lookup of TYPE_HYP2000ARC can fail.
    dir.Write("earthworm.d", "Ring HYPO_RING 1015\nModule MOD_EQPROC 32\nInstallation INST_X 6\n");
    struct Case {
        std::vector<std::string> args;
        const char* params;  // nullptr: the stock installation
        const char* inst;
        std::string err;
    };
    // The last case keeps a pointer into this string, so it must live as long as the table.
    const std::string own = dir.path();
    // Each case breaks one lookup and leaves the others good, so that the message can be traced to
    // that one.
    const Case cases[] = {
        {{"NO_RING", "MOD_EQPROC"},
         nullptr,
         "INST_MEMPHIS",
         "arcfeed: Invalid ring name: NO_RING; exiting!\n"},
        {{"HYPO_RING", "MOD_EQPROC"},
         nullptr,
         "INST_NOWHERE",
         "arcfeed: error getting local installation id; exiting!\n"},
        {{"HYPO_RING", "MOD_NOBODY"},
         nullptr,
         "INST_MEMPHIS",
         "arcfeed: Invalid module name: MOD_NOBODY; exiting!\n"},
        {{"HYPO_RING", "MOD_EQPROC"},
         own.c_str(),
         "INST_X",
         "arcfeed: Invalid message type <TYPE_HYP2000ARC>; exiting!\n"},
    };
    for (const Case& c : cases) {
        setenv("EW_PARAMS", c.params != nullptr ? c.params : FIXTURES "/ew-stock", 1);
        setenv("EW_INSTALLATION", c.inst, 1);
        Result r = Feed(kArc + "test2000.arc\n", c.args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_TRUE(Taken().empty());

    // A known ring that nobody has created.
    setenv("EW_PARAMS", FIXTURES "/ew-stock", 1);
    // The loop ended with the last case's folder and installation, so both are set back before the
    // next run.
    setenv("EW_INSTALLATION", "INST_MEMPHIS", 1);
    Result r = Feed("", {"WAVE_RING", "MOD_EQPROC"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("arcfeed: cannot attach to ring WAVE_RING"), std::string::npos) << r.err;
}

// Every name is tried in turn; each file's trouble has its line on standard output, the end
// a summary on standard error, and the status is 1 when a file or an event was lost.
TEST_F(Arcfeed, ReportsEachFileAndSumsUpWithTheStatus) {
    const std::string one = kArc + "200512132009_29.arc";  // one event of 3926 bytes
    const std::string three = kArc + "test2000.arc";       // three events, 9426 bytes or more
    const std::string empty = dir.Write("empty.arc", "");
    const std::string open_end = dir.Write("open.arc", "HEADER\nPHASE\n");
    const std::string folder = dir.path();
    struct Case {
        const char* what;
        std::string names;
        long ringBytes;  // 0: the ring of the fixture
        std::string out, err;
        int status;
        std::size_t messages;
    };
    // In the small ring the 3926-byte event fits into 8192 bytes and the three larger ones, from
    // 9426 bytes up, do not: one is put, three are lost and the status is 1. An unterminated event
    // or a file without events leaves the status at 0. The third case parts its names with a space
    // and a tab, so these separate names as a line feed does.
    const Case cases[] = {
        {"all put", one + "\n" + three + "\n", 0, "", "arcfeed: 2 files, 4 events put\n", 0, 4},
        {"no names", "", 0, "", "arcfeed: 0 files, 0 events put\n", 0, 0},
        {"unopenable names do not stop the rest",
         "/nonexistent/a.arc " + one + "\t/nonexistent/b.arc\n", 0,
         "arcfeed: error opening file </nonexistent/a.arc>\n"
         "arcfeed: error opening file </nonexistent/b.arc>\n",
         "arcfeed: 3 files, 1 event put, 2 files could not be opened\n", 1, 1},
        {"a folder opens but cannot be read", folder + "\n" + one + "\n", 0,
         "arcfeed: error reading file <" + folder + ">: Is a directory\n",
         "arcfeed: 2 files, 1 event put, 1 file could not be read\n", 1, 1},
        {"a file without events is said but is no failure", empty + "\n" + open_end + "\n", 0,
         "arcfeed: no event in <" + empty +
             ">\n"
             "arcfeed: unterminated last event dropped in <" +
             open_end +
             ">\n"
             "arcfeed: no event in <" +
             open_end + ">\n",
         "arcfeed: 2 files, 0 events put, 2 files held no event, 1 unterminated event dropped\n", 0,
         0},
        {"a ring too small for some events", one + "\n" + three + "\n", 8 * 1024,
         "arcfeed: Error writing msg to transport ring.\n"
         "arcfeed: Error writing msg to transport ring.\n"
         "arcfeed: Error writing msg to transport ring.\n",
         "arcfeed: 2 files, 1 event put, 3 events could not be put\n", 1, 1},
        {"a name too long", std::string(5000, 'n') + "\n", 0,
         "arcfeed: file name longer than 4095 characters skipped <" + std::string(64, 'n') +
             "...>\n",
         "arcfeed: 1 file, 0 events put, 1 name too long skipped\n", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A case with its own size replaces the ring under the same key; the full-sized one is
        // made again below so that the next case does not inherit the small one.
        if (c.ringBytes > 0) {
            tport_destroy(&ring);
            ASSERT_EQ(tport_create(&ring, c.ringBytes, kHypoRing), 0) << tport_error();
        }
        Result r = Feed(c.names);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(Taken().size(), c.messages);
        if (c.ringBytes > 0) {
            tport_destroy(&ring);
            ASSERT_EQ(tport_create(&ring, 1024 * 1024, kHypoRing), 0) << tport_error();
        }
    }
}

TEST_F(Arcfeed, EventRules) {
    const std::string hdr = "HEADER LINE\n";
    const std::string phase = "PHASE LINE\n";
    const std::string term = "$                 1\n";
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> messages;
    };
    // A line beginning with "$" closes an event from the third line on and only when short. The
    // long one here is "$", 74 letters and a line feed, 76 bytes, and the event goes on to the
    // next "$" line. Lines come out ending in a single line feed: CR LF loses its CR, and a last
    // line without a line feed gains one.
    const Case cases[] = {
        {"two events",
         hdr + phase + term + hdr + phase + phase + term,
         {hdr + phase + term, hdr + phase + phase + term}},
        {"unterminated last event is dropped",
         hdr + phase + term + hdr + phase,
         {hdr + phase + term}},
        {"a $ line before the third line does not close",
         "$ first\n$ second\n" + phase + term,
         {"$ first\n$ second\n" + phase + term}},
        {"a long $ line does not close",
         hdr + phase + "$" + std::string(74, 'x') + "\n" + term,
         {hdr + phase + "$" + std::string(74, 'x') + "\n" + term}},
        {"empty lines are kept",
         hdr + "\n" + phase + "\n" + term,
         {hdr + "\n" + phase + "\n" + term}},
        {"CR LF line ends read as LF",
         "HEADER LINE\r\nPHASE LINE\r\n$ 1\r\n",
         {"HEADER LINE\nPHASE LINE\n$ 1\n"}},
        {"a last line without line feed counts", hdr + phase + "$ 1", {hdr + phase + "$ 1\n"}},
        {"empty file", "", {}},
    };
    for (const Case& c : cases) {
        std::string path = dir.Write("case.arc", c.file);
        Result r = Feed(path + "\n");
        EXPECT_EQ(r.status, 0) << c.what;
        std::vector<Message> msgs = Taken();
        ASSERT_EQ(msgs.size(), c.messages.size()) << c.what;
        for (std::size_t i = 0; i < msgs.size(); ++i)
            EXPECT_EQ(msgs[i].text, c.messages[i]) << c.what;
    }
}

TEST_F(Arcfeed, OverLongEventIsSplitAtTheLimit) {
    std::string line(99, 'p');  // 100 bytes with its line feed
    std::string file = "HEADER\n";
    // The file has 7 + 700 * 100 + 4 = 70011 bytes. After 567 of the long lines the first message
    // holds 56707 bytes, the first size at or above 56699, and is closed; the remaining 13304
    // bytes go into the second.
    for (int i = 0; i < 700; ++i)
        file += line + "\n";
    file += "$ 1\n";
    Result r = Feed(dir.Write("long.arc", file) + "\n");
    ASSERT_EQ(r.status, 0);
    std::vector<Message> msgs = Taken();
    ASSERT_EQ(msgs.size(), 2u);
    // The first message ends with the line that reached the limit.
    EXPECT_GE(msgs[0].text.size(), kLimit);
    EXPECT_LT(msgs[0].text.size() - 100, kLimit);
    EXPECT_EQ(msgs[0].text.back(), '\n');
    // The split neither drops nor repeats a byte, and the second part starts without a header of
    // its own.
    EXPECT_EQ(msgs[0].text + msgs[1].text, file);
    EXPECT_EQ(LastLine(msgs[1].text), "$ 1\n");
}

TEST_F(Arcfeed, OverLongLinesAndNamesAreCutOrRejected) {
    // The line of 5000 characters is cut to its first 4096 and keeps its line feed, so the event
    // still has its lines in order and is closed by "$ 1".
    std::string file = "HEADER\n" + std::string(5000, 'L') + "\nPHASE\n$ 1\n";
    std::string path = dir.Write("wide.arc", file);
    std::string long_name(5000, 'n');
    Result r = Feed(long_name + "\n" + path + "\n");
    // The skipped name is enough for status 1; the run still goes on to the file after it.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("arcfeed: file name longer than 4095 characters skipped"),
              std::string::npos);
    EXPECT_NE(r.out.find("arcfeed: line longer than 4096 characters cut in <" + path + ">"),
              std::string::npos);
    std::vector<Message> msgs = Taken();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].text, "HEADER\n" + std::string(4096, 'L') + "\nPHASE\n$ 1\n");
}

}  // namespace
