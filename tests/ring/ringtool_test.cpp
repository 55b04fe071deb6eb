// ringtool from the command line, against rings that other processes use.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <boost/beast/core/detail/base64.hpp>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ew_support.h"
#include "ewconfig.h"
#include "test_support.h"
#include "transport.h"

namespace {

using kvtest::Result;

// decoded_size() gives an upper bound, so the buffer is made that large first and then cut to the
// count of bytes that decode() reports as written. The ten bytes "12345 678\n" travel as 16
// characters: the bound is 12, the result 10. Lengths are explicit throughout, so a NUL inside the
// data survives.
std::string Unbase64(const std::string& text) {
    namespace b64 = boost::beast::detail::base64;
    std::string out(b64::decoded_size(text.size()), '\0');
    out.resize(b64::decode(out.data(), text.data(), text.size()).first);
    return out;
}

// Parses line by line, so one JSON value has to stand complete on one line. A line that is not
// valid JSON makes parse() throw, which GoogleTest reports as a failure of the running test.
std::vector<nlohmann::json> JsonLines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line));
    return lines;
}

// A closing newline adds no empty last line and empty text gives an empty vector. Callers rely on
// this when they count: "header\nrow\n" is 2 lines, and a lone header is 1.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Fixture for runs of the tool as a separate process. The environment set here is inherited by the
// program that kvtest::Run starts, so the tool and the test look names up in the same folder and
// work in the same ring namespace. What one call leaves for the next one is in the rings, not in
// the process.
class Ringtool : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("EW_PARAMS", FIXTURES "/ew-stock", 1);
        setenv("EW_INSTALLATION", "INST_MEMPHIS", 1);
        // Comes after the two setenv calls because the test process looks names up too, for
        // instance with GetKey() in StartstopFlushTerminate, and has to use the folder just set.
        ReloadNameFiles();
    }
    void TearDown() override {
        unsetenv("EW_PARAMS");
        unsetenv("EW_INSTALLATION");
    }
    // Puts the program's path in front, since kvtest::Exec passes args[0] straight to execv
    // without a path search. The vector is taken by value, so a caller's list stays as it was; the
    // input becomes the tool's standard input, empty by default.
    Result Tool(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), RINGTOOL);
        return kvtest::Run(args, input);
    }
    // Being a member, it is built before SetUp and destroyed after TearDown. Rings are thus
    // created under the private name from the start, and those left by a test that stopped at a
    // failed ASSERT are still removed.
    kvtest::RingNamespace ns;
};

// Follows two messages through one ring: put once by names and once by numbers, then seen in the
// listing, in the JSON output and in the text output, before the rings are removed.
TEST_F(Ringtool, CreatePutSniffJsonRemove) {
    ASSERT_EQ(Tool({"create", "HYPO_RING", "128"}).status, 0);
    ASSERT_EQ(Tool({"create", "77", "4"}).status, 0);
    Result put = Tool({"put", "HYPO_RING", "--inst", "INST_MEMPHIS", "--mod", "MOD_EQPROC",
                       "--type", "TYPE_HEARTBEAT", "12345 678\n"});
    ASSERT_EQ(put.status, 0) << put.err;
    // The length is given because the text contains a NUL; built from the literal alone, the
    // string would end after "bin". The six bytes are b, i, n, 0x00, 0xff and the newline.
    std::string binary("bin\0\xff\n", 6);
    // The same ring, installation and module as above, now as numbers. No text argument is given,
    // so the message comes from standard input, which is how the NUL can get through: an argument
    // of execv would end at it.
    ASSERT_EQ(Tool({"put", "1015", "--inst", "6", "--mod", "32", "--type", "14"}, binary).status,
              0);

    Result list = Tool({"list"});
    ASSERT_EQ(list.status, 0);
    std::vector<std::string> rows = Lines(list.out);
    // A header and two rings. Ring 77 is expected ahead of 1015 although it was created second, so
    // the row indexes below do not follow the order of creation.
    ASSERT_EQ(rows.size(), 3u) << list.out;
    std::istringstream row(rows[2]);
    std::string key, name, size, waiting, fill, term;
    // Extraction with >> skips runs of blanks, so the comparison below does not depend on the
    // column widths.
    row >> key >> name >> size >> waiting >> fill >> term;
    EXPECT_EQ(key + " " + name + " " + size + " " + waiting + " " + fill + " " + term,
              "1015 HYPO_RING 128 2 0% no");
    EXPECT_EQ(rows[1].substr(0, 2), "77");

    // No --count is given, so it is the timeout that ends the run, and that still counts as
    // success. Both messages were put before the tool started: it reads what is already waiting.
    Result sniff = Tool({"sniff", "HYPO_RING", "--json", "--timeout", "0.2"});
    ASSERT_EQ(sniff.status, 0) << sniff.err;
    std::vector<nlohmann::json> msgs = JsonLines(sniff.out);
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0]["inst"], 6);
    EXPECT_EQ(msgs[0]["mod"], 32);
    EXPECT_EQ(msgs[0]["type"], 3);
    // Numbers run per logo, not per ring. The two messages differ in type, so both are number 0.
    EXPECT_EQ(msgs[0]["seq"], 0);
    EXPECT_EQ(msgs[0]["length"], 10);
    EXPECT_EQ(msgs[0]["type_name"], "TYPE_HEARTBEAT");
    EXPECT_EQ(Unbase64(msgs[0]["text_b64"]), "12345 678\n");
    EXPECT_EQ(msgs[1]["type"], 14);
    EXPECT_EQ(msgs[1]["seq"], 0);  // a logo of its own
    EXPECT_EQ(Unbase64(msgs[1]["text_b64"]), binary);

    // Filters, count and the text form.
    Result one = Tool({"sniff", "HYPO_RING", "--type", "TYPE_HYP2000ARC", "--count", "1"});
    ASSERT_EQ(one.status, 0);
    // The length counts the bytes of the message, not the characters printed: the 6 bytes appear
    // as 12 characters, because 0x00 and 0xff are written as four characters apiece while the
    // newline stays as it is.
    EXPECT_NE(
        one.out.find("INST_MEMPHIS MOD_EQPROC TYPE_HYP2000ARC seq 0 length 6\nbin\\x00\\xff\n"),
        std::string::npos)
        << one.out;

    // Removes one ring by name and leaves ring 77 for --all, so that both forms have something to
    // do. The header is then the single line of the list.
    EXPECT_EQ(Tool({"remove", "HYPO_RING"}).status, 0);
    EXPECT_EQ(Tool({"remove", "--all"}).status, 0);
    EXPECT_EQ(Lines(Tool({"list"}).out).size(), 1u);
}

// The tool reads and writes while a forked process keeps putting messages on the same ring and
// this process stays attached to it as a second reader.
TEST_F(Ringtool, WorksBesideOtherWritersAndReaders) {
    ASSERT_EQ(Tool({"create", "WAVE_RING", "64"}).status, 0);
    SHM_INFO ring{};
    // Attached before the writer exists, so this reader's position is older than the messages
    // looked for at the end. 1000 is the key of WAVE_RING.
    ASSERT_EQ(tport_attach(&ring, 1000), 0);
    pid_t writer = fork();
    if (writer < 0)
        std::abort();  // never let -1 reach kill()
    // The child makes an attachment of its own and must not return into GoogleTest, or the
    // remaining tests would run twice. It leaves through _exit or loops until it is killed.
    if (writer == 0) {
        SHM_INFO r{};
        if (tport_attach(&r, 1000) != 0)
            _exit(2);
        MSG_LOGO logo{3, 32, 6};
        for (int i = 0;; ++i) {
            std::string text = "beat " + std::to_string(i);
            tport_putmsg(&r, &logo, static_cast<long>(text.size()), text.data());
            // At 2 ms a message, the 20 that sniff waits for take some 40 ms, far inside its 10 s
            // limit.
            usleep(2000);
        }
    }
    Result sniff = Tool({"sniff", "WAVE_RING", "--json", "--count", "20", "--timeout", "10"});
    Result put = Tool({"put", "WAVE_RING", "--inst", "INST_MEMPHIS", "--mod", "MOD_EQPROC",
                       "--type", "TYPE_ERROR", "from ringtool"});
    // Stopped and reaped ahead of the first check on the results, because a failed ASSERT returns
    // from the test and would leave the writer running.
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);

    ASSERT_EQ(sniff.status, 0) << sniff.err;
    std::vector<nlohmann::json> msgs = JsonLines(sniff.out);
    ASSERT_EQ(msgs.size(), 20u);
    for (std::size_t i = 1; i < msgs.size(); ++i) {
        // Sequence numbers wrap at 256: after 255 the next one expected is (255 + 1) % 256 = 0.
        // The loop starts at 1 because the first message has no predecessor to compare with.
        EXPECT_EQ(msgs[i]["seq"], (msgs[i - 1]["seq"].get<int>() + 1) % 256);
        EXPECT_FALSE(msgs[i]["missed"].get<bool>());
    }
    ASSERT_EQ(put.status, 0) << put.err;
    // The test's own reader, attached throughout, finds the tool's message.
    bool found = false;
    MSG_LOGO filter{WILD, WILD, WILD}, logo;
    char buf[256];
    long len;
    int rc;
    // Reads until the ring is empty, whatever other status a message comes with, since the writer
    // may have lapped this reader. The writer is dead by now, so nothing refills the ring during
    // the loop.
    while ((rc = tport_getmsg(&ring, &filter, 1, &logo, &len, buf, sizeof buf, nullptr)) !=
           GET_NONE) {
        found = found || std::string(buf, len) == "from ringtool";
    }
    EXPECT_TRUE(found);
    tport_detach(&ring);
}

// Creates a whole set of rings from a startstop file, then follows one of them through flush,
// terminate and terminate --clear.
TEST_F(Ringtool, StartstopFlushTerminate) {
    setenv("EW_PARAMS", FIXTURES "/ew-memphis", 1);
    // The fixture has already loaded the names of another folder. They are loaded again so that
    // GetKey("PICK_RING") below uses the folder the tool is given.
    ReloadNameFiles();
    Result create = Tool({"create", "--startstop", FIXTURES "/ew-memphis/startstop_unix.d"});
    ASSERT_EQ(create.status, 0) << create.err;
    std::vector<std::string> rows = Lines(Tool({"list"}).out);
    ASSERT_EQ(rows.size(), 7u);  // header and the six Ring lines
    EXPECT_NE(rows[1].find("WAVE_RING"), std::string::npos);
    EXPECT_NE(rows[1].find(" 500 "), std::string::npos);
    // A second time every ring exists: each is reported, the status says so.
    Result again = Tool({"create", "--startstop", FIXTURES "/ew-memphis/startstop_unix.d"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(Lines(again.err).size(), 6u);

    // Three runs of the tool, one message apiece, which is the 3 that flush has to report.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(
            Tool({"put", "PICK_RING", "--inst", "0", "--mod", "0", "--type", "0", "x"}).status, 0);
    }
    Result flush = Tool({"flush", "PICK_RING"});
    EXPECT_EQ(flush.out, "flushed 3 messages from ring PICK_RING\n");

    ASSERT_EQ(Tool({"terminate", "PICK_RING"}).status, 0);
    SHM_INFO ring{};
    ASSERT_EQ(tport_attach(&ring, GetKey("PICK_RING")), 0);
    // The flag was set by another process and is read through this process's attachment. The same
    // attachment sees it cleared further down, without attaching again.
    EXPECT_EQ(tport_getflag(&ring), TERMINATE);
    EXPECT_NE(Tool({"list"}).out.find("yes"), std::string::npos);
    ASSERT_EQ(Tool({"terminate", "PICK_RING", "--clear"}).status, 0);
    EXPECT_EQ(tport_getflag(&ring), 0);
    tport_detach(&ring);
}

// The startstop file is named as the installation names its files: relative to EW_PARAMS, an
// absolute name as written; a file that cannot be read is named by the path tried, with the
// system's reason.
TEST_F(Ringtool, CreateStartstopLooksInTheParameterFolder) {
    setenv("EW_PARAMS", FIXTURES "/ew-memphis", 1);
    ReloadNameFiles();
    Result create = Tool({"create", "--startstop", "startstop_unix.d"});
    ASSERT_EQ(create.status, 0) << create.err;
    EXPECT_EQ(Lines(Tool({"list"}).out).size(), 7u);  // header and the six Ring lines

    // Pairs of the name given and the path expected in the message: a relative name gets the
    // parameter folder in front, an absolute one stays unchanged.
    const std::pair<std::string, std::string> missing[] = {
        {"startstop_none.d", FIXTURES "/ew-memphis/startstop_none.d"},
        {"/nonexistent/startstop.d", "/nonexistent/startstop.d"},
    };
    for (const auto& [name, tried] : missing) {
        Result r = Tool({"create", "--startstop", name});
        EXPECT_EQ(r.status, 1);
        // Compares the whole of standard error, so a second line or a changed prefix fails as
        // well.
        EXPECT_EQ(r.err, "ringtool: cannot read startstop file " + tried + ": " +
                             std::strerror(ENOENT) + "\n");
    }
}

TEST_F(Ringtool, ErrorsAreOneClearLine) {
    // The one ring that exists here. The cases for "already exists" and "does not fit the ring"
    // need it; WAVE_RING and PICK_RING are not created, which their "does not exist" cases rely
    // on.
    ASSERT_EQ(Tool({"create", "HYPO_RING", "16"}).status, 0);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<std::string> logo = {"--inst", "6", "--mod", "32", "--type", "3"};
    // Builds a put command with a valid logo, so that the extra argument is the one thing that can
    // be refused.
    auto put = [&](const std::string& ring, std::vector<std::string> extra = {}) {
        std::vector<std::string> a = {"put", ring};
        a.insert(a.end(), logo.begin(), logo.end());
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    // The message is a part of the expected error line, not all of it. In the last case the text
    // has 17 * 1024 = 17408 bytes against a ring of 16 KB, 16384 bytes.
    const Case cases[] = {
        {{"sniff", "NO_SUCH_RING"}, "unknown ring name: NO_SUCH_RING"},
        {{"flush", "WAVE_RING"}, "ring WAVE_RING: ring 1000 does not exist"},
        {{"remove", "PICK_RING"}, "ring PICK_RING: ring 1005 does not exist"},
        {{"create", "HYPO_RING", "16"}, "ring HYPO_RING: ring 1015 already exists"},
        {{"create", "WAVE_RING", "0"}, "bad ring size: 0"},
        {{"create", "WAVE_RING", "-5"}, "bad ring size: -5"},
        {{"create", "WAVE_RING", "12k"}, "bad ring size: 12k"},
        {{"create", "WAVE_RING", "99999999"}, "bad ring size: 99999999"},
        {{"create", "--startstop", "/nonexistent/startstop.d"}, "cannot read startstop file"},
        {{"put", "HYPO_RING", "--inst", "6", "--mod", "MOD_NOBODY", "--type", "3", "x"},
         "unknown module: MOD_NOBODY"},
        {{"put", "HYPO_RING", "--inst", "INST_X", "--mod", "1", "--type", "3", "x"},
         "unknown installation: INST_X"},
        {{"sniff", "HYPO_RING", "--type", "256"}, "unknown message type: 256"},
        {{"sniff", "HYPO_RING", "--count", "0"}, "bad count: 0"},
        {{"sniff", "HYPO_RING", "--timeout", "soon"}, "bad timeout: soon"},
        {put("HYPO_RING", {std::string(17 * 1024, 'x')}), "does not fit the ring"},
    };
    for (const Case& c : cases) {
        Result r = Tool(c.args);
        EXPECT_NE(r.status, 0) << c.message;
        EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
        // rfind with start position 0 can match at the beginning alone, so this checks that the
        // line starts with the prefix.
        EXPECT_EQ(r.err.rfind("ringtool: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Usage mistakes name the problem and show the usage, status 2.
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{},
                                               {"frobnicate"},
                                               {"put", "HYPO_RING", "x"},
                                               {"sniff", "HYPO_RING", "--bogus"},
                                               {"create", "HYPO_RING"},
                                               {"sniff", "HYPO_RING", "--count"}}) {
        Result r = Tool(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("usage: ringtool"), std::string::npos);
    }
}

// Earthworm format: every Earthworm ring of the machine with its fill and flag,
// the flag ring marked and its processes listed.
TEST(RingtoolEarthworm, ListsRingsWithFillAndFlagAndTheFlagRing) {
    // Supplies the keys of a flag ring and of one ring, which the tool knows as RING_0.
    kvtest::EwKeys keys(1);
    ASSERT_EQ(tport_create_flag(), 0) << tport_error();
    auto tool = [](std::vector<std::string> args) {
        args.insert(args.begin(), RINGTOOL);
        return kvtest::Run(args);
    };
    // Finds a ring's row by its key at the start of the line. The blank after the key keeps key
    // 100 from matching 1000. Without such a row the result is empty, and the checks on it fail.
    auto row = [](const std::string& out, long key) {
        for (const std::string& line : Lines(out)) {
            if (line.rfind(std::to_string(key) + " ", 0) == 0)
                return line;
        }
        return std::string();
    };
    ASSERT_EQ(tool({"create", "RING_0", "4"}).status, 0);
    Result put =
        tool({"put", "RING_0", "--inst", "6", "--mod", "7", "--type", "3", std::string(2000, 'x')});
    ASSERT_EQ(put.status, 0) << put.err;
    SHM_INFO module{};
    ASSERT_EQ(tport_attach(&module, keys[0]), 0);  // this process: a module of the flag ring

    Result list = tool({"list"});
    ASSERT_EQ(list.status, 0) << list.err;
    std::istringstream ring(row(list.out, keys[0]));
    std::string key, name, size, waiting, fill, term;
    ring >> key >> name >> size >> waiting >> fill >> term;
    // The 4 KB asked for, though the header takes 40 bytes of them; 2024 of its 4056 bytes of
    // message space held.
    EXPECT_EQ(name + " " + size + " " + waiting + " " + fill + " " + term, "RING_0 4 1 49% no");
    EXPECT_NE(row(list.out, keys.flag()).find("(flag ring)"), std::string::npos) << list.out;
    // Neither the put nor the list stays in the flag ring: only this process.
    EXPECT_NE(list.out.find("flag ring " + std::to_string(keys.flag()) +
                            " (counted layout): TERMINATE no; 1 processes (* told to end): " +
                            std::to_string(getpid()) + "\n"),
              std::string::npos)
        << list.out;

    ASSERT_EQ(tool({"terminate", "RING_0"}).status, 0);
    EXPECT_EQ(tport_getflag(&module), TERMINATE);
    list = tool({"list"});
    // "% yes" ties the word to the column after the fill, in the row of the ring itself. The next
    // check looks for the flag ring's own line: terminating one ring raises the flag there too.
    EXPECT_NE(row(list.out, keys[0]).find("% yes"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find(": TERMINATE yes;"), std::string::npos) << list.out;
    tport_detach(&module);
    EXPECT_EQ(tool({"remove", "RING_0"}).status, 0);
    EXPECT_EQ(tport_destroy_flag(), 0);
}

// terminate on a full flag ring of Earthworm 7.10's layout, its 255 ids told
// to end or not: every id stays and the layout is still recognised, by this
// library and by ringtool itself.
TEST(RingtoolEarthworm, TerminateOnAFullCountedFlagRingKeepsEveryId) {
    kvtest::EwKeys keys(1);
    ASSERT_EQ(tport_create_flag(), 0) << tport_error();
    SHM_INFO ring{};
    ASSERT_EQ(tport_create(&ring, 4096, keys[0]), 0) << tport_error();
    for (bool told : {false, true}) {
        SCOPED_TRACE(told ? "all told" : "none told");
        ASSERT_EQ(tport_create_flag(), 0) << tport_error();  // a new segment
        // The flag ring's content as words: the number of ids told to end, the number of ids, then
        // the ids. That is 2 + 255 = 257 words, 1028 bytes, copied in behind the 40 bytes of
        // header.
        std::vector<std::int32_t> words(2 + 255);
        words[0] = told ? 255 : 0;
        words[1] = 255;
        for (int i = 0; i < 255; ++i)
            words[2 + i] = 100000 + i;
        // Size 0 and no flags look up the existing segment without creating one. shmat signals
        // failure by the address -1, not by null, which the next line checks.
        void* seg = shmat(shmget(static_cast<key_t>(keys.flag()), 0, 0), nullptr, 0);
        ASSERT_NE(seg, reinterpret_cast<void*>(-1));
        std::memcpy(static_cast<char*>(seg) + 40, words.data(), words.size() * 4);
        shmdt(seg);

        Result r = kvtest::Run({RINGTOOL, "terminate", "RING_0"});
        ASSERT_EQ(r.status, 0) << r.err;
        TPORT_FLAG_INFO info{};
        ASSERT_EQ(tport_flag_info(&info), 0);
        EXPECT_EQ(info.layout, TPORT_FLAG_COUNTED);
        EXPECT_EQ(info.terminate, 1);
        std::vector<int> ids(info.pids, info.pids + info.npids);
        // Compared as a set: the library may hold the ids in another order. The expected ones
        // count up from 100000 and so are sorted already.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, std::vector<int>(words.begin() + 2, words.end()));
        // The terminate request must leave the count of ids told to end as it was written, 255 or
        // 0.
        EXPECT_EQ(info.ndying, told ? 255 : 0);
        EXPECT_EQ(tport_getflag(&ring), TERMINATE);
        Result list = kvtest::Run({RINGTOOL, "list"});
        EXPECT_NE(list.out.find("(counted layout): TERMINATE yes; 255 processes"),
                  std::string::npos)
            << list.out;
        // Clears the ring's flag, so that TERMINATE seen in the second round comes from that
        // round's own command.
        tport_putflag(&ring, 0);
    }
    tport_destroy(&ring);
    EXPECT_EQ(tport_destroy_flag(), 0);
}

}  // namespace
