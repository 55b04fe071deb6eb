// The Earthworm ring format against Earthworm's own transport library (the
// peer program ew-peer), and its faults.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ew_layout.h"
#include "ew_support.h"
#include "formats.h"
#include "transport.h"

namespace {

using kvtest::Child;
using kvtest::EwKeys;
namespace ew = kvring::ew;

using kvtest::Got;
using kvtest::kAny;
using kvtest::Put;

// Takes a message of whatever logo comes next; the lapped-reader test lowers maxsize to get a
// message refused as too big.
Got Get(SHM_INFO* r, long maxsize = 65536) {
    return kvtest::Get(r, kAny, maxsize);
}

// A message as the peer's sniff prints it.
std::string SniffLine(int status, const MSG_LOGO& logo, unsigned seq, const std::string& text) {
    std::ostringstream line;
    // The braces turn the logo's bytes into numbers; streamed as they are, they would print as
    // characters. The size is that of the raw text, before escaping: "beta\" counts 5 although it
    // prints as 8 characters.
    line << status << ' ' << unsigned{logo.instid} << ' ' << unsigned{logo.mod} << ' '
         << unsigned{logo.type} << ' ' << seq << ' ' << text.size() << ' ';
    for (unsigned char c : text) {
        // Escaping the newline keeps each message on one line, so tests can count messages by
        // counting newlines. The backslash is escaped too, or a text holding the four characters
        // of an escape would look like the byte it stands for.
        if (c < 32 || c > 126 || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            line << hex;
        } else {
            line << c;
        }
    }
    return line.str() + "\n";
}

std::string Peer() {
    return kvtest::PeerPath();
}
std::string Str(long v) {
    return std::to_string(v);
}

// The peer's ring, alive until the end of the scope.
struct PeerRing {
    // Returns once the peer has said the ring is ready, so the test may attach straight away. A
    // failure here is only recorded, since a fatal assertion cannot return out of a constructor.
    PeerRing(long key, long nbytes) : child({Peer(), "create", Str(key), Str(nbytes)}) {
        EXPECT_TRUE(child.WaitOutput("ready")) << "peer could not create ring " << key;
    }
    Child child;
};

// A logo is written {type, mod, instid} in these tests, while the peer's command line takes
// instid, mod, type. The fatal assertion leaves only this function; the calling test goes on.
void PeerPut(long key, MSG_LOGO logo, const std::string& text) {
    auto r = kvtest::Run(
        {Peer(), "put", Str(key), Str(logo.instid), Str(logo.mod), Str(logo.type), text});
    ASSERT_EQ(r.status, 0) << r.err;
}

// Every message a fresh attachment reads, as sniff lines.
std::string ReadAllAsSniff(long key) {
    SHM_INFO r{};
    EXPECT_EQ(tport_attach(&r, key), 0) << tport_error();
    std::string lines;
    for (Got g = Get(&r); g.status != GET_NONE; g = Get(&r))
        lines += SniffLine(g.status, g.logo, g.seq, g.text);
    tport_detach(&r);
    return lines;
}

// The header lies at the start of the shared segment, and the message space follows it. Writing
// through this pointer changes the ring for every process attached to it, which is how the tests
// plant extreme or damaged positions.
ew::SegHead* Seg(const SHM_INFO& r) {
    return static_cast<ew::SegHead*>(r.addr);
}

TEST(EarthwormRing, PeerMessagesArriveWithLogosLengthsTextsAndSequence) {
    SKIP_WITHOUT_PEER();
    EwKeys keys(1);
    PeerRing ring(keys[0], 65536);
    Child beat({Peer(), "beat", Str(keys[0]), "6", "20", "3", "1"});
    PeerPut(keys[0], {14, 21, 6}, "hello world");

    SHM_INFO r{};
    ASSERT_EQ(tport_attach(&r, keys[0]), 0) << tport_error();
    std::vector<Got> beats;
    bool put_seen = false;
    // Two processes write at their own pace, so heartbeats and the put message may come in either
    // order and are told apart by type. An empty ring ends the inner loop and the condition is
    // tried again.
    ASSERT_TRUE(kvtest::Until(20, [&] {
        for (Got g = Get(&r); g.status != GET_NONE; g = Get(&r)) {
            EXPECT_EQ(g.status, GET_OK);
            if (g.logo.type == 14) {
                EXPECT_EQ(g.text, "hello world");
                EXPECT_EQ(g.length, 11);
                EXPECT_EQ(g.logo.mod, 21);
                EXPECT_EQ(g.logo.instid, 6);
                // Zero even when heartbeats were read before it: they carry another logo and their
                // numbers do not count here.
                EXPECT_EQ(g.seq, 0);
                put_seen = true;
            } else {
                beats.push_back(g);
            }
        }
        return put_seen && beats.size() >= 3;
    }));
    for (size_t i = 0; i < beats.size(); ++i) {
        EXPECT_EQ(beats[i].seq, i);
        EXPECT_EQ(beats[i].logo.type, 3);
        EXPECT_EQ(beats[i].logo.mod, 20);
        EXPECT_EQ(beats[i].logo.instid, 6);
        EXPECT_EQ(beats[i].length, static_cast<long>(beats[i].text.size()));
        // The heartbeat's text ends in its sender's process id, which ties the message to this
        // very child.
        EXPECT_NE(beats[i].text.find(" " + Str(beat.pid()) + "\n"), std::string::npos)
            << beats[i].text;
    }
    tport_detach(&r);
}

TEST(EarthwormRing, OurMessagesReadByThePeerByteForByte) {
    SKIP_WITHOUT_PEER();
    EwKeys keys(2);
    std::string all_bytes;
    // Every byte value, NUL and newline among them: the length must decide where a text ends, not
    // a terminator.
    for (int c = 0; c < 256; ++c)
        all_bytes += static_cast<char>(c);
    struct Message {
        MSG_LOGO logo;
        std::string text;
        unsigned seq;
    };
    // The expected numbers run per logo: the three messages of 3/7/6 count 0, 1, 2, and the one of
    // 14/8/6 between them starts at its own 0.
    const std::vector<Message> messages = {{{3, 7, 6}, "alpha", 0},
                                           {{3, 7, 6}, "", 1},
                                           {{14, 8, 6}, all_bytes, 0},
                                           {{3, 7, 6}, "beta\\", 2}};
    SHM_INFO w{};
    ASSERT_EQ(tport_create(&w, 65536, keys[0]), 0) << tport_error();
    std::string expected;
    for (const Message& m : messages) {
        ASSERT_EQ(Put(&w, m.logo, m.text), PUT_OK);
        expected += SniffLine(GET_OK, m.logo, m.seq, m.text);
    }
    // The peer is asked for exactly as many messages as were put, and its whole output is
    // compared, so order, status and numbering are checked along with the bytes.
    auto sniff = kvtest::Run({Peer(), "sniff", Str(keys[0]), Str(messages.size()), "10"});
    EXPECT_EQ(sniff.out, expected) << sniff.err;

    // The same bytes as the peer's own ring holding the same message, apart
    // from the padding the peer leaves as it was on its stack.
    PeerRing peer(keys[1], 65536);
    PeerPut(keys[1], {4, 7, 6}, "alpha");
    SHM_INFO theirs{};
    ASSERT_EQ(tport_attach(&theirs, keys[1]), 0) << tport_error();
    SHM_INFO ours{};
    ASSERT_EQ(tport_create(&ours, 65536, keys[0]), -1);  // it exists
    // The key is free only after this; until then a create is refused, as just seen, rather than
    // handing out the existing ring.
    tport_destroy(&w);
    ASSERT_EQ(tport_create(&ours, 65536, keys[0]), 0) << tport_error();
    ASSERT_EQ(Put(&ours, {4, 7, 6}, "alpha"), PUT_OK);  // a logo this process has not put
    const auto* a = static_cast<const unsigned char*>(ours.addr);
    const auto* b = static_cast<const unsigned char*>(theirs.addr);
    // The header takes 40 bytes, of which the first 36 are compared. They include the positions,
    // so both rings must hold the same single message by now.
    EXPECT_EQ(std::memcmp(a, b, 36), 0) << "segment headers differ";
    const size_t msg = sizeof(ew::SegHead);
    EXPECT_EQ(a[msg], 111);
    EXPECT_EQ(a[msg], b[msg]);
    // Bytes 8 to 19 of the message header; those left out are 1 to 7 and 20 to 23. The text begins
    // at byte 24, right behind the header.
    EXPECT_EQ(std::vector<unsigned char>(a + msg + 8, a + msg + 20),
              std::vector<unsigned char>(b + msg + 8, b + msg + 20))
        << "message headers differ";
    EXPECT_EQ(std::memcmp(a + msg + 24, b + msg + 24, 5), 0);
    // The position has moved by the 24 bytes of the message header and the 5 of "alpha", with no
    // terminator or rounding: 29.
    EXPECT_EQ(Seg(ours)->keyin, 24u + 5u);
    EXPECT_EQ(Seg(ours)->keymax, 65536u - 40u);
    tport_detach(&theirs);
    tport_destroy(&ours);
}

TEST(EarthwormRing, SmallRingWrappedManyTimesReadsTheSameOnBothSides) {
    SKIP_WITHOUT_PEER();
    EwKeys keys(2);
    // Ours written, read by both.
    SHM_INFO w{};
    ASSERT_EQ(tport_create(&w, 1024, keys[0]), 0) << tport_error();
    // The lengths vary with i % 50, so the end of the space cuts the messages at ever different
    // places, in headers as well as texts.
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(Put(&w, {3, 7, 6}, "m" + Str(i) + std::string(i % 50, 'x')), PUT_OK);
    // The write position counts on instead of returning to 0; its remainder by keymax is the place
    // in the space. The 300 messages take 15640 bytes with their headers, almost 16 times the 984
    // bytes of space.
    EXPECT_GT(Seg(w)->keyin, 10u * Seg(w)->keymax);
    std::string ours = ReadAllAsSniff(keys[0]);
    int held = static_cast<int>(std::count(ours.begin(), ours.end(), '\n'));
    // The largest message takes 77 bytes (24 + 4 + 49), so a dozen fit and 5 is a loose bound.
    EXPECT_GE(held, 5);
    // The sequence number is a single byte and starts again after 255, so message 299 carries 43.
    EXPECT_NE(ours.find(SniffLine(GET_OK, {3, 7, 6}, 299 % 256, "m299" + std::string(49, 'x'))),
              std::string::npos)
        << ours;
    auto sniff = kvtest::Run({Peer(), "sniff", Str(keys[0]), Str(held), "10"});
    EXPECT_EQ(sniff.out, ours);
    tport_destroy(&w);

    // The peer's written, read by us: the newest ones, whole and in order.
    PeerRing ring(keys[1], 1024);
    // At 38 or 39 bytes each, the 60 messages take 2330 bytes, more than two rounds of the ring.
    for (int i = 0; i < 60; ++i)
        PeerPut(keys[1], {3, 9, 6}, "peer message " + Str(i));
    SHM_INFO r{};
    ASSERT_EQ(tport_attach(&r, keys[1]), 0) << tport_error();
    std::vector<std::string> texts;
    // Only the texts are kept: each of these puts starts its sequence anew, so the numbers say
    // nothing about order or loss.
    for (Got g = Get(&r); g.status != GET_NONE; g = Get(&r))
        texts.push_back(g.text);
    ASSERT_GE(texts.size(), 5u);
    // Counted back from the newest: with 25 messages held, the first must be number 35 and the
    // last 59.
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(texts[i], "peer message " + Str(60 - texts.size() + i));
    tport_detach(&r);
}

// Large messages are copied by either of two kinds of store, the writer
// trying both within its first puts; either way a reader in another process
// gets each message whole while the ring wraps under it, and the peer reads
// the same bytes.
TEST(EarthwormRing, LargeMessagesStayWholeForReadersWhileTheRingWraps) {
    SKIP_WITHOUT_PEER();
    EwKeys keys(1);
    SHM_INFO r{};
    ASSERT_EQ(tport_create(&r, 32768, keys[0]), 0) << tport_error();
    constexpr long kCount = 3000;
    // Sizes run from 2048 to at most 7047 bytes, so each fits the 8192-byte buffers on both sides
    // and none can be too big for the reader.
    auto size_of = [](long i) { return 2048 + (i * 797) % 5000; };
    // A byte depends on its message and on its place in it, so a piece of a neighbouring message
    // or a shifted copy shows up as a mismatch.
    auto byte_of = [](long i, long j) { return static_cast<char>(i * 31 + j * 7); };
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    // The child attaches for itself and leaves by _exit, so it never runs the test program's own
    // ending. Its status tells which step failed: 1 for attaching, 2 for a put.
    if (writer == 0) {
        SHM_INFO w{};
        if (tport_attach(&w, keys[0]) != 0)
            _exit(1);
        std::vector<char> msg(8192);
        MSG_LOGO logo{3, 7, 6};
        for (long i = 0; i < kCount; ++i) {
            for (long j = 0; j < size_of(i); ++j)
                msg[j] = byte_of(i, j);
            // The index replaces the first bytes of the pattern; the reader takes it from there
            // and starts comparing behind it.
            std::memcpy(msg.data(), &i, sizeof i);
            if (tport_putmsg(&w, &logo, size_of(i), msg.data()) != PUT_OK)
                _exit(2);
        }
        tport_detach(&w);
        _exit(0);
    }
    long received = 0, damaged = 0, last = -1;
    std::vector<char> buf(8192);
    MSG_LOGO any{WILD, WILD, WILD}, got;
    bool writing = true;
    for (;;) {
        long length = 0;
        int rc = tport_getmsg(&r, &any, 1, &got, &length, buf.data(), 8192, nullptr);
        if (rc == GET_NONE) {
            // An empty ring ends the loop only once the writer is known to have ended. After it is
            // reaped the loop reads on, so messages put between the last empty read and the
            // writer's end are still collected.
            if (!writing)
                break;
            int status = 0;
            if (waitpid(writer, &status, WNOHANG) == writer) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
                writing = false;
            }
            continue;
        }
        // A slow reader may miss messages, which is no damage: the message that comes with a miss
        // status is checked like the others.
        ASSERT_TRUE(rc == GET_OK || rc == GET_MISS_LAPPED || rc == GET_MISS_SEQGAP) << rc;
        long i;
        std::memcpy(&i, buf.data(), sizeof i);
        // An index from a torn message could be any number, so its range is tested before a size
        // is worked out from it. It must also rise, so an old message read again counts as
        // damaged.
        bool whole = i > last && i < kCount && length == size_of(i);
        for (long j = sizeof i; whole && j < length; ++j)
            whole = buf[j] == byte_of(i, j);
        damaged += !whole;
        // Only a whole message moves the mark; a wild index would otherwise make the good messages
        // after it look damaged.
        last = whole ? i : last;
        ++received;
    }
    EXPECT_EQ(damaged, 0) << "of " << received;
    // Messages in between may be missed, but nothing overwrites the last one, so the reader must
    // have got it.
    EXPECT_EQ(last, kCount - 1);
    // Even at the smallest size, 3000 messages of 24 + 2048 bytes go round the 32728 bytes of
    // space 189 times.
    EXPECT_GT(Seg(r)->keyin, 100u * Seg(r)->keymax);

    // What is held now, read by the peer and by us from the start.
    std::string ours = ReadAllAsSniff(keys[0]);
    int held = static_cast<int>(std::count(ours.begin(), ours.end(), '\n'));
    EXPECT_GE(held, 3);
    auto sniff = kvtest::Run({Peer(), "sniff", Str(keys[0]), Str(held), "10"});
    EXPECT_EQ(sniff.out, ours);
    tport_destroy(&r);
}

TEST(EarthwormRing, LappedReaderAndMessageTooBigForTheReader) {
    SKIP_WITHOUT_PEER();
    EwKeys keys(1);
    PeerRing ring(keys[0], 1024);
    SHM_INFO r{};
    ASSERT_EQ(tport_attach(&r, keys[0]), 0) << tport_error();
    PeerPut(keys[0], {3, 9, 6}, "first");
    // Reading one message first gives the reader a place of its own, which the 40 puts below then
    // overrun: they take 2110 bytes in a space of 984.
    EXPECT_EQ(Get(&r).text, "first");
    for (int i = 0; i < 40; ++i)
        PeerPut(keys[0], {3, 9, 6}, "overwriting message number " + Str(i));
    Got g = Get(&r);
    // The status reports the loss, yet a message comes with it.
    EXPECT_EQ(g.status, GET_MISS_LAPPED);
    EXPECT_NE(g.text.find("overwriting message number"), std::string::npos);
    // Skips what is still held, so the next read meets the 300-byte message.
    tport_flush(&r);

    PeerPut(keys[0], {3, 9, 6}, std::string(300, 'b'));
    PeerPut(keys[0], {3, 9, 6}, "small");
    g = Get(&r, 100);
    // The refused message still tells its true length and is passed over, so the next read gets
    // the one behind it.
    EXPECT_EQ(g.status, GET_TOOBIG);
    EXPECT_EQ(g.length, 300);
    g = Get(&r, 100);
    EXPECT_EQ(g.text, "small");
    EXPECT_EQ(Get(&r, 100).status, GET_NONE);
    tport_detach(&r);
}

// Positions a few hundred bytes below 2^64: the writers bring them down
// modulo the ring size, as Earthworm's do, and readers on both sides follow.
TEST(EarthwormRing, PositionsOverflowingSixtyFourBitsAreBroughtDownAsEarthwormDoes) {
    SKIP_WITHOUT_PEER();
    EwKeys keys(1);
    SHM_INFO w{};
    ASSERT_EQ(tport_create(&w, 4096, keys[0]), 0) << tport_error();
    std::uint64_t keymax = Seg(w)->keymax;
    // The highest multiple of keymax at least 600 below the largest number, so it stands for
    // offset 0. With 4056 bytes of space that is 2^64 - 3136, and the 60 messages take 5930 bytes,
    // so the positions must pass the top. 2^64 is no multiple of 4056: a number left to wrap by
    // itself would point to the wrong offset.
    std::uint64_t top = (~std::uint64_t{0} - 600) / keymax * keymax;
    Seg(w)->keyold = top;
    // Equal positions mean an empty ring. Both are set before any reader attaches, so the readers
    // start from here.
    Seg(w)->keyin = top;
    SHM_INFO r{};
    ASSERT_EQ(tport_attach(&r, keys[0]), 0) << tport_error();
    Child sniff({Peer(), "sniff", Str(keys[0]), "60", "60"});
    for (int i = 0; i < 60; ++i) {
        std::string text = "near the top " + Str(i) + std::string(60, 'z');
        // Every third message comes from the peer, so both libraries' writers work on the same
        // high positions in turn.
        if (i % 3 == 2) {
            PeerPut(keys[0], {3, 5, 6}, text);
        } else {
            ASSERT_EQ(Put(&w, {3, 7, 6}, text), PUT_OK);
        }
        Got g = Get(&r);
        EXPECT_EQ(g.text, text) << "message " << i;
        // Wait until the peer has it too, so that it is never lapped.
        std::string want = std::string(" ") + Str(text.size()) + " " + text + "\n";
        ASSERT_TRUE(sniff.WaitOutput(want)) << sniff.out();
    }
    EXPECT_LT(Seg(w)->keyin, 2 * keymax);
    EXPECT_TRUE(sniff.WaitExit());
    std::istringstream lines(sniff.out());
    int n = 0;
    for (std::string line; std::getline(lines, line); ++n) {
        // Each of the peer's puts is a process of its own, starting its sequence at 0.
        if (line.find(" 6 7 3 ") != std::string::npos) {
            EXPECT_EQ(line.substr(0, 2), "1 ") << line;
        }
    }
    // As many lines as messages put: the peer neither lost one nor read one twice across the
    // overflow.
    EXPECT_EQ(n, 60);
    tport_detach(&r);
    tport_destroy(&w);
}

TEST(EarthwormFlag, PeerModulesEndWhenWeNameOneThenAll) {
    SKIP_WITHOUT_PEER();
    EwKeys keys(1);
    Child flag({Peer(), "createflag"});
    ASSERT_TRUE(flag.WaitOutput("ready"));
    PeerRing ring(keys[0], 65536);
    Child one({Peer(), "beat", Str(keys[0]), "6", "20", "3", "1"});
    Child two({Peer(), "beat", Str(keys[0]), "6", "21", "3", "1"});
    SHM_INFO r{};
    ASSERT_EQ(tport_attach(&r, keys[0]), 0) << tport_error();
    // Looks only at the first npids entries, and says no when there is no flag information to
    // read.
    auto listed = [](pid_t pid) {
        TPORT_FLAG_INFO info;
        if (tport_flag_info(&info) != 0)
            return false;
        return std::find(info.pids, info.pids + info.npids, pid) != info.pids + info.npids;
    };
    // The modules attach in their own time, and a flag naming a process should be put only once
    // that process is listed.
    ASSERT_TRUE(kvtest::Until(20, [&] { return listed(one.pid()) && listed(two.pid()); }));
    EXPECT_TRUE(listed(getpid()));

    tport_putflag(&r, one.pid());
    EXPECT_TRUE(one.WaitExit());
    // A flag naming another process reads as 0 here; only that process or a call to all concerns
    // the reader.
    EXPECT_EQ(tport_getflag(&r), 0);
    TPORT_FLAG_INFO info;
    ASSERT_EQ(tport_flag_info(&info), 0);
    EXPECT_EQ(info.ndying, 1);
    EXPECT_EQ(info.terminate, 0);
    EXPECT_EQ(info.key, keys.flag());
    // With WNOHANG, 0 means that the child is still running.
    EXPECT_EQ(waitpid(two.pid(), nullptr, WNOHANG), 0) << "the other module ended too";

    tport_putflag(&r, TERMINATE);
    EXPECT_TRUE(two.WaitExit());
    EXPECT_EQ(tport_getflag(&r), TERMINATE);
    tport_detach(&r);
}

TEST(EarthwormFlag, PeerFlagsReachUsWithAndWithoutTheFlagRing) {
    SKIP_WITHOUT_PEER();
    EwKeys keys(2);
    // Without a flag ring, the ring's own flag carries it both ways.
    SHM_INFO plain{};
    ASSERT_EQ(tport_create(&plain, 65536, keys[1]), 0) << tport_error();
    ASSERT_EQ(kvtest::Run({Peer(), "putflag", Str(keys[1]), "-999"}).status, 0);
    EXPECT_EQ(tport_getflag(&plain), TERMINATE);
    // Putting 0 takes the flag back, which the peer then confirms.
    tport_putflag(&plain, 0);
    EXPECT_EQ(kvtest::Run({Peer(), "flag", Str(keys[1])}).out, "0\n");
    tport_putflag(&plain, TERMINATE);
    EXPECT_EQ(kvtest::Run({Peer(), "flag", Str(keys[1])}).out, "-999\n");
    tport_destroy(&plain);

    // With our flag ring: the peer names us, then all.
    ASSERT_EQ(tport_create_flag(), 0) << tport_error();
    SHM_INFO w{};
    ASSERT_EQ(tport_create(&w, 65536, keys[0]), 0) << tport_error();
    // A module ahead of us in the list (Earthworm's library cannot name the
    // first process of the list that is not told to end).
    Child beat({Peer(), "beat", Str(keys[0]), "6", "20", "3", "1"});
    // We attach below only when a process is already listed, which gives us the later place.
    ASSERT_TRUE(kvtest::Until(20, [&] {
        TPORT_FLAG_INFO info;
        return tport_flag_info(&info) == 0 && info.npids >= 1;
    }));
    SHM_INFO r{};
    ASSERT_EQ(tport_attach(&r, keys[0]), 0) << tport_error();
    EXPECT_EQ(tport_getflag(&r), 0);
    ASSERT_EQ(kvtest::Run({Peer(), "putflag", Str(keys[0]), Str(getpid())}).status, 0);
    // The process that is named reads its own id, not TERMINATE.
    EXPECT_EQ(tport_getflag(&r), getpid());
    EXPECT_EQ(waitpid(beat.pid(), nullptr, WNOHANG), 0);
    ASSERT_EQ(kvtest::Run({Peer(), "putflag", Str(keys[0]), "-999"}).status, 0);
    EXPECT_EQ(tport_getflag(&r), TERMINATE);
    EXPECT_TRUE(beat.WaitExit());
    EXPECT_EQ(kvtest::Run({Peer(), "flag", Str(keys[0])}).out, "-999\n");
    tport_detach(&r);
    tport_destroy(&w);
    EXPECT_EQ(tport_destroy_flag(), 0);
}

// A writer killed while it holds the semaphore: the next put gives it back
// on the dead holder's behalf (its id is the semaphore's last operator) and
// goes through; a live holder makes the put fail after 3 s, not hang.
TEST(EarthwormFaults, SemaphoreHeldByAKilledWriterIsGivenBackByTheNextPut) {
    EwKeys keys(1);
    SHM_INFO w{};
    ASSERT_EQ(tport_create(&w, 65536, keys[0]), 0) << tport_error();
    // The semaphore has the ring's own key. No creation flag is passed, so this finds the ring's
    // semaphore or fails.
    int sem = semget(static_cast<key_t>(keys[0]), 1, 0);
    ASSERT_GE(sem, 0);
    // A foreign writer takes the semaphore (without undo, as Earthworm's
    // library does) and is killed, or stays.
    auto holder = [&](pid_t* pid) {
        // The byte through the pipe is written only after the semaphore was taken, so when this
        // returns the child surely holds it. The id goes out through a pointer because fatal
        // assertions need a function that returns nothing.
        int pipefd[2];
        ASSERT_EQ(pipe(pipefd), 0);
        *pid = fork();
        ASSERT_GE(*pid, 0);
        if (*pid == 0) {
            struct sembuf take = {0, -1, 0};
            if (semop(sem, &take, 1) == 0 && write(pipefd[1], "x", 1) == 1)
                pause();
            _exit(1);
        }
        char c;
        ASSERT_EQ(read(pipefd[0], &c, 1), 1);
        close(pipefd[0]);
        close(pipefd[1]);
    };
    pid_t pid = 0;
    holder(&pid);
    // An assertion that fails inside the lambda leaves only the lambda, so the id is checked here
    // before it is used for kill.
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Put(&w, {3, 7, 6}, "blocked"), PUT_ERROR);
    EXPECT_NE(std::string(tport_error()).find("semaphore was not given back within 3 s"),
              std::string::npos)
        << tport_error();
    kill(pid, SIGKILL);
    // Until it is reaped, a killed child keeps its process id and would still look alive to a
    // check by id.
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(Put(&w, {3, 7, 6}, "through"), PUT_OK) << tport_error();
    // Free again, and given back once only: a value of 2 would let two writers in together.
    EXPECT_EQ(semctl(sem, 0, GETVAL), 1);

    // One of our own writers killed while it holds the semaphore.
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Set after the fork, so the hook exists in the child alone; it ends the process in the
        // middle of the put.
        ew::g_put_hook = [] { _exit(0); };
        Put(&w, {3, 7, 6}, "never finished");
        _exit(1);
    }
    ASSERT_GT(pid, 0);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(Put(&w, {3, 7, 6}, "after"), PUT_OK) << tport_error();
    EXPECT_EQ(semctl(sem, 0, GETVAL), 1);
    SHM_INFO r{};
    ASSERT_EQ(tport_attach(&r, keys[0]), 0);
    // Neither "blocked" nor "never finished" may appear: a put that failed or was cut short leaves
    // nothing for readers.
    EXPECT_EQ(Get(&r).text, "through");
    EXPECT_EQ(Get(&r).text, "after");
    tport_detach(&r);
    tport_destroy(&w);
}

TEST(EarthwormFaults, DamagedMessageHeadersAreReportedAndSkipped) {
    EwKeys keys(1);
    struct Case {
        const char* what;
        std::function<void(ew::MsgHead*)> damage;
    };
    // The three messages take 83 bytes. A length of 1000 would fit the ring and is wrong only
    // against the newest position, while 2^40 is larger than any place in the ring.
    const Case cases[] = {
        {"start byte", [](ew::MsgHead* m) { m->start = 7; }},
        {"negative length", [](ew::MsgHead* m) { m->size = -5; }},
        {"huge length", [](ew::MsgHead* m) { m->size = std::int64_t{1} << 40; }},
        {"length past the newest", [](ew::MsgHead* m) { m->size = 1000; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SHM_INFO w{};
        ASSERT_EQ(tport_create(&w, 65536, keys[0]), 0) << tport_error();
        SHM_INFO r{};
        ASSERT_EQ(tport_attach(&r, keys[0]), 0);
        for (const char* text : {"one", "two", "three"})
            ASSERT_EQ(Put(&w, {3, 7, 6}, text), PUT_OK);
        // The header of "two", 27 bytes into the space (not aligned: copied out and back).
        auto* at = static_cast<unsigned char*>(w.addr) + sizeof(ew::SegHead) + 24 + 3;
        ew::MsgHead m;
        std::memcpy(&m, at, sizeof m);
        c.damage(&m);
        std::memcpy(at, &m, sizeof m);
        EXPECT_EQ(Get(&r).text, "one");
        EXPECT_EQ(Get(&r).status, GET_DAMAGED);
        EXPECT_NE(std::string(tport_error()).find("damaged message header at position 27"),
                  std::string::npos)
            << tport_error();
        // "three" is lost as well: with the header of "two" unusable, nothing tells where the next
        // message begins. Reading resumes with what is put afterwards.
        EXPECT_EQ(Get(&r).status, GET_NONE);
        ASSERT_EQ(Put(&w, {3, 7, 6}, "four"), PUT_OK);
        EXPECT_EQ(Get(&r).text, "four");
        tport_detach(&r);
        tport_destroy(&w);
    }
}

TEST(EarthwormFaults, DamagedRingHeaderIsReportedNeverReadPast) {
    EwKeys keys(1);
    SHM_INFO w{};
    ASSERT_EQ(tport_create(&w, 1024, keys[0]), 0) << tport_error();
    SHM_INFO r{};
    ASSERT_EQ(tport_attach(&r, keys[0]), 0);
    ASSERT_EQ(Put(&w, {3, 7, 6}, "one"), PUT_OK);

    // Positions: readers report it, the next writer empties the ring and the
    // one after it puts again.
    Seg(w)->keyold = Seg(w)->keyin + 5000;
    // The oldest position now lies beyond the newest, which no sound ring can show.
    EXPECT_EQ(Get(&r).status, GET_ERROR);
    EXPECT_NE(std::string(tport_error()).find("damaged positions"), std::string::npos);
    // The writer that finds the damage repairs the ring but does not store its own message; the
    // caller has to put it again.
    EXPECT_EQ(Put(&w, {3, 7, 6}, "lost"), PUT_ERROR);
    EXPECT_NE(std::string(tport_error()).find("emptied it"), std::string::npos);
    ASSERT_EQ(Put(&w, {3, 7, 6}, "two"), PUT_OK);
    // The attached reader carries on after the emptying without attaching anew.
    EXPECT_EQ(Get(&r).text, "two");

    // The oldest message damaged when a writer must evict it.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Put(&w, {3, 7, 6}, std::string(200, 'a')), PUT_OK);
    auto* space = static_cast<unsigned char*>(w.addr) + sizeof(ew::SegHead);
    // Clears the first byte of the oldest message's header. The 20 puts below need 2630 bytes in a
    // space of 984, so one of them must evict this message without being able to trust its header.
    space[Seg(w)->keyold % Seg(w)->keymax] = 0;
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(Put(&w, {3, 7, 6}, "after " + Str(i) + std::string(100, 'b')), PUT_OK);
    SHM_INFO fresh{};
    ASSERT_EQ(tport_attach(&fresh, keys[0]), 0);
    Got g = Get(&fresh);
    EXPECT_EQ(g.status, GET_OK);
    EXPECT_EQ(g.text.substr(0, 6), "after ");

    // The size: attaching refuses the ring, and attached readers stop.
    Seg(w)->keymax = 1u << 30;
    // The size is checked again at each read, not just on attaching; offsets worked out from this
    // one would lie far outside the segment.
    EXPECT_EQ(Get(&r).status, GET_ERROR);
    EXPECT_NE(std::string(tport_error()).find("damaged header"), std::string::npos);
    SHM_INFO late{};
    EXPECT_EQ(tport_attach(&late, keys[0]), -1);
    EXPECT_NE(std::string(tport_error()).find("is not an Earthworm ring"), std::string::npos);
    // The true size goes back before the ring is let go.
    Seg(w)->keymax = 1024 - 40;
    tport_detach(&fresh);
    tport_detach(&r);
    tport_destroy(&w);
}

TEST(EarthwormFaults, RingRemovedAndCreatedAgainIsTold) {
    EwKeys keys(1);
    SHM_INFO w{};
    ASSERT_EQ(tport_create(&w, 65536, keys[0]), 0) << tport_error();
    SHM_INFO r{};
    ASSERT_EQ(tport_attach(&r, keys[0]), 0);
    EXPECT_EQ(tport_replaced(&r), 0);
    // The reader stays attached: a removed System V segment remains mapped until the last process
    // detaches, so reading alone would not show that the ring is gone.
    tport_destroy(&w);
    EXPECT_EQ(tport_replaced(&r), 1);
    ASSERT_EQ(tport_create(&w, 65536, keys[0]), 0) << tport_error();
    // A new ring under the same key changes nothing for this attachment, which still holds the old
    // segment. Only detaching and attaching again reaches the new one.
    EXPECT_EQ(tport_replaced(&r), 1);
    ASSERT_EQ(Put(&w, {3, 7, 6}, "new"), PUT_OK);
    tport_detach(&r);
    ASSERT_EQ(tport_attach(&r, keys[0]), 0);
    EXPECT_EQ(tport_replaced(&r), 0);
    EXPECT_EQ(Get(&r).text, "new");
    tport_detach(&r);
    tport_destroy(&w);
}

TEST(RingFormat, ChosenByTheEnvironment) {
    struct Case {
        const char* value;  // nullptr: unset
        int format;
    };
    // Empty counts as unset, and the names are matched exactly: a capital letter makes the value
    // invalid.
    const Case cases[] = {{nullptr, TPORT_FORMAT_EARTHWORM},
                          {"", TPORT_FORMAT_EARTHWORM},
                          {"earthworm", TPORT_FORMAT_EARTHWORM},
                          {"own", TPORT_FORMAT_OWN},
                          {"Earthworm", -1},
                          {"sysv", -1}};
    for (const Case& c : cases) {
        if (c.value == nullptr)
            unsetenv("KV_RING_FORMAT");
        else
            setenv("KV_RING_FORMAT", c.value, 1);
        EXPECT_EQ(tport_format(), c.format) << (c.value ? c.value : "(unset)");
    }
    // The last case has left an invalid value in the environment, so attaching is refused for the
    // format, whether or not a ring has this key. A case added at the end must be invalid too.
    SHM_INFO r{};
    EXPECT_EQ(tport_attach(&r, 1000), -1);
    EXPECT_NE(std::string(tport_error()).find("KV_RING_FORMAT must be earthworm or own"),
              std::string::npos);
}

}  // namespace
