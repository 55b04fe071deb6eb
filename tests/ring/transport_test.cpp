/*
 * Checks the shared-memory ring through its tport_ calls, from plain delivery to lapping, wrapping
 * and bad arguments. The fixture creates a 64 KB ring in a namespace of its own, and tests write
 * through that handle while reading through a second one attached by key, so both sides share
 * nothing but the ring. A reader keeps its own position and its own table of sequence numbers,
 * which is why many tests attach it before the first put. The lifecycle tests at the end manage
 * their own handles, because they check creation, listing and removal themselves.
 */
#include "transport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using kvtest::RingNamespace;

constexpr long kKey = 1015;
using kvtest::Get;
using kvtest::Got;
using kvtest::kAny;
using kvtest::Put;

class Ring : public ::testing::Test {
  protected:
    // ASSERT in SetUp makes gtest skip the test body when the ring cannot be created, so no test
    // runs on a dead handle.
    void SetUp() override { ASSERT_EQ(tport_create(&writer, 64 * 1024, kKey), 0) << tport_error(); }
    void TearDown() override { tport_destroy(&writer); }
    // A member is built before SetUp and destroyed after TearDown, so the ring is both created and
    // destroyed while this namespace is in force.
    RingNamespace ns;
    SHM_INFO writer{};
};

TEST_F(Ring, ReaderStartsAtOldestAndGetsEveryMessageInOrder) {
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(Put(&writer, {3, 7, 6}, "m" + std::to_string(i)), PUT_OK);
    SHM_INFO reader{};
    ASSERT_EQ(tport_attach(&reader, kKey), 0);
    for (int i = 0; i < 5; ++i) {
        Got g = Get(&reader);
        EXPECT_EQ(g.status, GET_OK);
        EXPECT_EQ(g.text, "m" + std::to_string(i));
        EXPECT_EQ(g.seq, i);
        EXPECT_EQ(g.logo.type, 3);
        EXPECT_EQ(g.logo.mod, 7);
        EXPECT_EQ(g.logo.instid, 6);
    }
    // Having read everything gives GET_NONE, a status distinct from the GET_OK with length 0 that
    // the empty message gives below.
    EXPECT_EQ(Get(&reader).status, GET_NONE);
    // An empty message is a message.
    ASSERT_EQ(Put(&writer, {3, 7, 6}, ""), PUT_OK);
    Got g = Get(&reader);
    EXPECT_EQ(g.status, GET_OK);
    EXPECT_EQ(g.length, 0);
    tport_detach(&reader);
}

TEST_F(Ring, FiltersMatchWithWildcardPerField) {
    ASSERT_EQ(Put(&writer, {1, 10, 6}, "a"), PUT_OK);
    ASSERT_EQ(Put(&writer, {2, 10, 6}, "b"), PUT_OK);
    ASSERT_EQ(Put(&writer, {2, 11, 7}, "c"), PUT_OK);
    struct Case {
        std::vector<MSG_LOGO> filters;
        std::string expected;  // the texts received, in order
    };
    // Filters in one list are alternatives: {1,10,6} and {2,11,7} together let "a" and "c" through
    // but not "b".
    const Case cases[] = {
        {{kAny}, "abc"},          {{{2, WILD, WILD}}, "bc"},        {{{WILD, 10, WILD}}, "ab"},
        {{{WILD, WILD, 7}}, "c"}, {{{1, 10, 6}, {2, 11, 7}}, "ac"}, {{{9, WILD, WILD}}, ""},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh handle, because reading moves a handle past the messages its
        // filters reject as well as those it delivers.
        SHM_INFO r{};
        ASSERT_EQ(tport_attach(&r, kKey), 0);
        std::string got;
        MSG_LOGO logo;
        long len;
        char buf[16];
        int rc;
        while ((rc = tport_getmsg(&r, c.filters.data(), static_cast<short>(c.filters.size()), &logo,
                                  &len, buf, sizeof buf, nullptr)) == GET_OK) {
            // The length bounds the text; the loop does not count on a terminating NUL in buf.
            got.append(buf, len);
        }
        // The loop ends on any status but GET_OK, so this tells an exhausted ring from an error or
        // a miss.
        EXPECT_EQ(rc, GET_NONE);
        EXPECT_EQ(got, c.expected);
        tport_detach(&r);
    }
}

TEST_F(Ring, SequenceNumbersArePerLogoAndWrapAt256) {
    SHM_INFO reader{};
    ASSERT_EQ(tport_attach(&reader, kKey), 0);
    for (int i = 0; i < 600; ++i) {
        ASSERT_EQ(Put(&writer, {1, 1, 1}, "x"), PUT_OK);
        // The second logo gets one message for every three of the first, so a counter shared by
        // both would give wrong numbers at once. At i = 300 the first logo is at 300 % 256 = 44
        // and the second at 100.
        if (i % 3 == 0) {
            ASSERT_EQ(Put(&writer, {1, 2, 1}, "y"), PUT_OK);
        }
        Got g = Get(&reader);
        ASSERT_EQ(g.status, GET_OK) << i;
        ASSERT_EQ(g.seq, i % 256);
        if (i % 3 == 0) {
            g = Get(&reader);
            ASSERT_EQ(g.status, GET_OK);
            ASSERT_EQ(g.seq, (i / 3) % 256);
        }
    }
    // Another process's handle continues the logo's numbering.
    SHM_INFO second{};
    ASSERT_EQ(tport_attach(&second, kKey), 0);
    ASSERT_EQ(Put(&second, {1, 1, 1}, "z"), PUT_OK);
    Got g = Get(&reader);
    EXPECT_EQ(g.status, GET_OK);
    // The loop used numbers for messages 0 to 599, so the next is 600 % 256 = 88.
    EXPECT_EQ(g.seq, 600 % 256);
    tport_detach(&second);
    tport_detach(&reader);
}

TEST_F(Ring, SkippedMessageOfATrackedLogoIsASequenceGap) {
    SHM_INFO reader{};
    ASSERT_EQ(tport_attach(&reader, kKey), 0);
    ASSERT_EQ(Put(&writer, {1, 1, 1}, "0"), PUT_OK);
    ASSERT_EQ(Put(&writer, {1, 1, 1}, "1"), PUT_OK);
    ASSERT_EQ(Put(&writer, {1, 1, 1}, "2"), PUT_OK);
    EXPECT_EQ(Get(&reader).status, GET_OK);
    EXPECT_EQ(Get(&reader, {9, 9, 9}).status, GET_NONE);  // moves past "1" and "2"
    ASSERT_EQ(Put(&writer, {1, 1, 1}, "3"), PUT_OK);
    Got g = Get(&reader);
    // The reader last saw number 0 of this logo and now gets 3. The message is still delivered
    // with the gap status, and "4" then follows without one.
    EXPECT_EQ(g.status, GET_MISS_SEQGAP);
    EXPECT_EQ(g.text, "3");
    ASSERT_EQ(Put(&writer, {1, 1, 1}, "4"), PUT_OK);
    EXPECT_EQ(Get(&reader).status, GET_OK);
    tport_detach(&reader);
}

TEST_F(Ring, TrackingTableFullStillDeliversTheMessage) {
    SHM_INFO reader{};
    ASSERT_EQ(tport_attach(&reader, kKey), 0);
    // The loop runs once more than the table has places, each time with a new logo: i = 249 gives
    // type 250, mod 1, and i = 250 gives type 1, mod 2.
    for (int i = 0; i <= TPORT_MAX_TRACK; ++i) {
        MSG_LOGO logo{static_cast<unsigned char>(1 + i % 250),
                      static_cast<unsigned char>(1 + i / 250), 1};
        ASSERT_EQ(Put(&writer, logo, std::to_string(i)), PUT_OK);
        Got g = Get(&reader);
        ASSERT_EQ(g.status, i < TPORT_MAX_TRACK ? GET_OK : GET_NOTRACK) << i;
        ASSERT_EQ(g.text, std::to_string(i));
    }
    // A flush starts tracking afresh.
    tport_flush(&reader);
    ASSERT_EQ(Put(&writer, {200, 200, 200}, "new"), PUT_OK);
    EXPECT_EQ(Get(&reader).status, GET_OK);
    tport_detach(&reader);
}

TEST_F(Ring, TooBigGivesLogoAndLengthOnceThenMovesOn) {
    SHM_INFO reader{};
    ASSERT_EQ(tport_attach(&reader, kKey), 0);
    ASSERT_EQ(Put(&writer, {4, 5, 6}, std::string(100, 'L')), PUT_OK);
    ASSERT_EQ(Put(&writer, {4, 5, 6}, "short"), PUT_OK);
    char buf[64] = "untouched";
    MSG_LOGO logo{};
    long len = 0;
    unsigned char seq = 99;
    // The limit passed is 10, not the 64 bytes of buf, so the 100-byte message is refused although
    // its logo, length and sequence number are filled in.
    EXPECT_EQ(tport_getmsg(&reader, &kAny, 1, &logo, &len, buf, 10, &seq), GET_TOOBIG);
    EXPECT_EQ(len, 100);
    EXPECT_EQ(logo.type, 4);
    EXPECT_EQ(seq, 0);
    EXPECT_STREQ(buf, "untouched");
    Got g = Get(&reader, kAny, 10);
    EXPECT_EQ(g.status, GET_OK);  // the skipped one is no sequence gap
    EXPECT_EQ(g.text, "short");
    tport_detach(&reader);
}

TEST_F(Ring, FlushCountsAndSkipsWhatIsWaiting) {
    SHM_INFO reader{};
    ASSERT_EQ(tport_attach(&reader, kKey), 0);
    for (int i = 0; i < 7; ++i)
        ASSERT_EQ(Put(&writer, {1, 1, 1}, "w"), PUT_OK);
    EXPECT_EQ(Get(&reader).status, GET_OK);
    TPORT_INFO info{};
    ASSERT_EQ(tport_info(&reader, &info), 0);
    EXPECT_EQ(info.waiting, 6);
    EXPECT_EQ(info.nmsg, 7);
    // Flush returns how many messages it passed over: 7 put less 1 read. The second flush finds
    // none.
    EXPECT_EQ(tport_flush(&reader), 6);
    EXPECT_EQ(tport_flush(&reader), 0);
    EXPECT_EQ(Get(&reader).status, GET_NONE);
    ASSERT_EQ(Put(&writer, {1, 1, 1}, "after"), PUT_OK);
    Got g = Get(&reader);
    EXPECT_EQ(g.status, GET_OK);
    EXPECT_EQ(g.text, "after");
    tport_detach(&reader);
}

TEST_F(Ring, WrapsAroundWithoutDamagingMessages) {
    SHM_INFO reader{};
    ASSERT_EQ(tport_attach(&reader, kKey), 0);
    // Odd sizes so that records and their data straddle the end of the ring.
    for (int i = 0; i < 3000; ++i) {
        // Lengths run from 1 to 3001 and jump about: i = 1 gives 1 + 7919 % 3001 = 1918. The
        // changing letter shows up bytes left from an earlier message.
        std::string text(1 + (i * 7919) % 3001, static_cast<char>('a' + i % 26));
        ASSERT_EQ(Put(&writer, {1, 1, 1}, text), PUT_OK);
        Got g = Get(&reader);
        ASSERT_EQ(g.status, GET_OK) << i;
        ASSERT_EQ(g.text, text) << i;
    }
    tport_detach(&reader);
}

TEST_F(Ring, LappedReaderReportsOnceAndResumesAtOldestIntact) {
    SHM_INFO reader{};
    ASSERT_EQ(tport_attach(&reader, kKey), 0);
    const std::string big(1000, 'b');
    // 200 messages of over 1000 bytes come to about 200 KB, three times the ring, so the oldest
    // are overwritten before the reader takes any.
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(Put(&writer, {1, 1, 1}, big + std::to_string(i)), PUT_OK);
    TPORT_INFO info{};
    ASSERT_EQ(tport_info(&reader, &info), 0);
    ASSERT_LT(info.nmsg, 200);
    // Messages are overwritten oldest first, so the survivors are the last nmsg of 200: if 63 were
    // left, reading would resume at number 137.
    int first = 200 - static_cast<int>(info.nmsg);
    Got g = Get(&reader);
    EXPECT_EQ(g.status, GET_MISS_LAPPED);
    EXPECT_EQ(g.text, big + std::to_string(first));
    for (int i = first + 1; i < 200; ++i) {
        g = Get(&reader);
        ASSERT_EQ(g.status, GET_OK);
        ASSERT_EQ(g.text, big + std::to_string(i));
    }
    EXPECT_EQ(Get(&reader).status, GET_NONE);
    tport_detach(&reader);
}

TEST_F(Ring, MessageSizeLimitIsTheRing) {
    TPORT_INFO info{};
    ASSERT_EQ(tport_info(&writer, &info), 0);
    EXPECT_EQ(info.nbytes, 64 * 1024);
    // Each message costs 24 bytes besides its text, so the longest text is 65536 - 24 = 65512
    // bytes; one more is refused.
    std::string fits(info.nbytes - 24, 'f');
    EXPECT_EQ(Put(&writer, {1, 1, 1}, fits), PUT_OK);
    EXPECT_EQ(Put(&writer, {1, 1, 1}, fits + "x"), PUT_TOOBIG);
    SHM_INFO reader{};
    ASSERT_EQ(tport_attach(&reader, kKey), 0);
    // Reading the long text back also shows that the refused put left the ring's contents as they
    // were.
    EXPECT_EQ(Get(&reader, kAny, info.nbytes).text, fits);
    tport_detach(&reader);
}

TEST_F(Ring, TerminateFlagIsSharedByAllHandles) {
    SHM_INFO other{};
    ASSERT_EQ(tport_attach(&other, kKey), 0);
    EXPECT_EQ(tport_getflag(&other), 0);
    tport_putflag(&writer, TERMINATE);
    EXPECT_EQ(tport_getflag(&other), TERMINATE);
    tport_putflag(&other, 0);
    EXPECT_EQ(tport_getflag(&writer), 0);
    tport_detach(&other);
}

TEST(RingLifecycle, CreateAttachListRemove) {
    RingNamespace ns;
    SHM_INFO a{}, b{};
    EXPECT_EQ(tport_attach(&a, 1000), -1);
    EXPECT_NE(std::string(tport_error()).find("does not exist"), std::string::npos);
    ASSERT_EQ(tport_create(&a, 2048, 1000), 0);
    EXPECT_EQ(tport_create(&b, 2048, 1000), -1);
    EXPECT_NE(std::string(tport_error()).find("already exists"), std::string::npos);
    ASSERT_EQ(tport_create(&b, 4096, 7), 0);
    struct stat st;
    ASSERT_EQ(stat(("/dev/shm/kvring." + ns.name() + ".7").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);  // owner and group, whatever the umask
    long keys[4];
    ASSERT_EQ(tport_list(keys, 4), 2);
    // The list is in key order, not in order of creation: 7 was created after 1000.
    EXPECT_EQ(keys[0], 7);
    EXPECT_EQ(keys[1], 1000);

    // Another namespace sees none of them.
    {
        RingNamespace other;
        EXPECT_EQ(tport_list(keys, 4), 0);
        SHM_INFO c{};
        EXPECT_EQ(tport_attach(&c, 1000), -1);
    }
    // The inner namespace had its own name in this variable, and later calls find rings by it, so
    // the outer name must be put back.
    setenv("KV_RING_NAMESPACE", ns.name().c_str(), 1);

    // A destroyed ring stays usable by handles still attached.
    SHM_INFO late{};
    ASSERT_EQ(tport_attach(&late, 7), 0);
    EXPECT_EQ(tport_destroy(&b), 0);
    EXPECT_EQ(Put(&late, {1, 1, 1}, "still"), PUT_OK);
    // The key is gone at once for new attaches, even though late still holds the ring's memory.
    EXPECT_EQ(tport_attach(&b, 7), -1);
    tport_detach(&late);
    EXPECT_EQ(tport_remove(1000), 0);
    EXPECT_EQ(tport_remove(1000), -1);
    tport_detach(&a);
    tport_detach(&a);  // harmless twice
    EXPECT_EQ(tport_list(keys, 4), 0);
}

TEST(RingLifecycle, BadArgumentsAreRefused) {
    RingNamespace ns;
    SHM_INFO r{};
    EXPECT_EQ(tport_create(&r, TPORT_MIN_SIZE - 1, 1), -1);
    EXPECT_EQ(tport_create(&r, TPORT_MAX_SIZE + 1, 1), -1);
    EXPECT_EQ(tport_create(&r, 4096, -1), -1);
    // 3000000000 is beyond the signed 32-bit range, whose top is 2147483647.
    EXPECT_EQ(tport_attach(&r, 3000000000L), -1);
    // The namespace becomes part of a file name under /dev/shm, as the stat call above shows, so a
    // name with a slash must be refused.
    setenv("KV_RING_NAMESPACE", "../escape", 1);
    EXPECT_EQ(tport_create(&r, 4096, 1), -1);
    EXPECT_NE(std::string(tport_error()).find("KV_RING_NAMESPACE"), std::string::npos);
    setenv("KV_RING_NAMESPACE", ns.name().c_str(), 1);

    // Calls on a handle that is not attached fail cleanly.
    MSG_LOGO logo{1, 1, 1};
    long len;
    char buf[4];
    // Every create above failed, so r is still the zeroed handle.
    EXPECT_EQ(tport_putmsg(&r, &logo, 1, "x"), PUT_ERROR);
    EXPECT_EQ(tport_getmsg(&r, &logo, 1, &logo, &len, buf, 4, nullptr), GET_ERROR);
    EXPECT_EQ(tport_flush(&r), -1);
    EXPECT_EQ(tport_getflag(&r), -1);

    ASSERT_EQ(tport_create(&r, 4096, 1), 0);
    EXPECT_EQ(tport_putmsg(&r, &logo, -1, "x"), PUT_ERROR);
    EXPECT_EQ(tport_putmsg(&r, &logo, 5, nullptr), PUT_ERROR);
    // An empty filter list is an error, not a request for every logo.
    EXPECT_EQ(tport_getmsg(&r, &logo, 0, &logo, &len, buf, 4, nullptr), GET_ERROR);
    tport_destroy(&r);
}

}  // namespace
