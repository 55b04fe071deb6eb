/*
 * Checks the text forms of the three messages that Korvane exchanges over rings: heartbeats,
 * restart requests and status messages. Decoding a heartbeat is lenient about padding and trailing
 * NULs, since other modules write those, while a status message is accepted only in the exact
 * spelling that Encode produces. The status tests share one sample, which is encoded, decoded,
 * compared field by field and altered to make the rejected texts.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ringaccess/Messages.h"

namespace korvane {
namespace {

TEST(HeartbeatMessage, Decode) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view text;
        bool ok;
        int64_t time;
        int32_t pid;
    };
    // The sv suffix matters for texts holding a NUL: a plain literal converted to string_view
    // would end at the first one, and the case would test a shorter text.
    const Case cases[] = {
        {"1766200000 4242\n", true, 1766200000, 4242},
        {"1766200000\n", true, 1766200000, 0},  // time alone: no pid
        {"  17 9  \r\n", true, 17, 9},
        {"17\t9", true, 17, 9},
        {"", false, 0, 0},
        {"\n", false, 0, 0},
        {"abc 12\n", false, 0, 0},
        {"17 x\n", false, 0, 0},
        {"17 9 3\n", false, 0, 0},  // a third field
        {"17x9\n", false, 0, 0},
        {"17 -9\n", false, 0, 0},
        {"17 99999999999\n", false, 0, 0},  // pid beyond 32 bits
        // C modules often send the terminating NUL, or pad with blanks.
        {"1766200000 4242\n\0"sv, true, 1766200000, 4242},
        {"1766200000 4242\0"sv, true, 1766200000, 4242},
        {"17 9  \0\0"sv, true, 17, 9},
        {"17 9\0 \n"sv, true, 17, 9},
        {"17 9   \t \n", true, 17, 9},
        {"\0"sv, false, 0, 0},
        {"17\0 9\n"sv, false, 0, 0},  // a NUL inside
        {"17 9\0x"sv, false, 0, 0},
        {"\0"
         "17 9\n"sv,
         false, 0, 0},
    };
    for (const Case& c : cases) {
        HeartbeatMessage hb;
        // A pid set beforehand shows that Decode really writes 0 when the text has a time alone,
        // rather than leaving the field as it was.
        hb.HbProcessId = 77;
        // The size is printed too, because NUL bytes do not show in the text of a failure.
        EXPECT_EQ(hb.Decode(c.text), c.ok) << '"' << c.text << '"' << c.text.size();
        if (c.ok) {
            EXPECT_EQ(hb.HbTime, c.time) << c.text;
            EXPECT_EQ(hb.HbProcessId, c.pid) << c.text;
        }
    }
}

TEST(HeartbeatMessage, EncodeIsEarthwormText) {
    HeartbeatMessage hb;
    hb.HbTime = 1766200000;
    hb.HbProcessId = 31337;
    EXPECT_EQ(hb.Encode(), "1766200000 31337\n");
}

TEST(RestartRequest, EncodeAndDecode) {
    RestartRequest req;
    req.ProcessId = 4321;
    EXPECT_EQ(req.Encode(), "4321\n");
    RestartRequest back;
    ASSERT_TRUE(back.Decode(req.Encode()));
    EXPECT_EQ(back.ProcessId, 4321);
    EXPECT_FALSE(back.Decode("pid\n"));
    // Unlike a heartbeat, a restart request holds exactly one number.
    EXPECT_FALSE(back.Decode("12 13\n"));
}

StatusMessage Sample() {
    StatusMessage msg;
    msg.Recipient = "ops@example.org";
    msg.Subject = "Attempting restart of pick_ew pick_ew.d";
    // This value needs all its 17 digits to come back as the same double, so an encoder that
    // rounds would fail the exact comparison.
    msg.Time = 46011.604166666664;
    msg.Kind = "E";
    // The empty line must survive and be counted, the percent sign must be escaped and the tab
    // must stay as it is.
    msg.Body = {"qzKorvane reports at 2025-12-20 14:30:00:", "", "100% done\ttabbed"};
    return msg;
}

void ExpectSame(const StatusMessage& a, const StatusMessage& b) {
    EXPECT_EQ(a.Recipient, b.Recipient);
    EXPECT_EQ(a.Subject, b.Subject);
    EXPECT_EQ(a.Time, b.Time);  // exactly, not nearly
    EXPECT_EQ(a.Kind, b.Kind);
    EXPECT_EQ(a.Body, b.Body);
}

TEST(StatusMessage, EncodesDocumentedLayout) {
    EXPECT_EQ(Sample().Encode(),
              "Korvane-Status: 1\n"
              "Recipient: ops@example.org\n"
              "Subject: Attempting restart of pick_ew pick_ew.d\n"
              "Time: 46011.604166666664\n"
              "Kind: E\n"
              "Lines: 3\n"
              "\n"
              "qzKorvane reports at 2025-12-20 14:30:00:\n"
              "\n"
              "100%25 done\ttabbed\n");
}

TEST(StatusMessage, RoundTripsEveryField) {
    // Besides the sample, this covers a message with all defaults, a tiny time with no body, and
    // bytes that are not printable text.
    StatusMessage cases[4] = {Sample(), StatusMessage(), Sample(), Sample()};
    cases[2].Time = 1e-300;
    cases[2].Body.clear();
    // The explicit length 5 keeps the NUL and what follows it; without it the string would be just
    // "a".
    cases[3].Recipient = std::string("a\0b\x7f\xff", 5);
    cases[3].Body = {"", "", std::string(5000, 'x')};
    for (const StatusMessage& msg : cases) {
        StatusMessage back;
        ASSERT_TRUE(back.Decode(msg.Encode())) << msg.Encode();
        ExpectSame(back, msg);
    }
}

// Fields are separated by LF, so a line break inside a value must be escaped, or its remainder
// would be read as another header or body line.
TEST(StatusMessage, LineBreaksCannotForgeFieldsOrLines) {
    StatusMessage msg = Sample();
    msg.Recipient = "ops@example.org\nRecipient: boss@example.org";
    msg.Subject = "disk\r\nLines: 99\n\nforged body";
    msg.Body = {"one\ntwo", "Kind: X\r"};
    std::string text = msg.Encode();

    // Every field stays on its own line: 7 header lines + 2 body lines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9);
    // The second address stays inside the first value as %0A followed by text, so a reader that
    // splits on LF finds one Recipient.
    EXPECT_EQ(text.find("\nRecipient: boss"), std::string::npos);
    EXPECT_NE(text.find("Recipient: ops@example.org%0ARecipient: boss@example.org\n"),
              std::string::npos);

    StatusMessage back;
    ASSERT_TRUE(back.Decode(text));
    ExpectSame(back, msg);
}

TEST(StatusMessage, DecodeRejectsAnythingElse) {
    const std::string good = Sample().Encode();
    // Each text differs from a valid one in one respect. substr(18) drops the first line, which is
    // 17 characters and its LF. The last two spell the same time in another way: only the form
    // Encode writes is accepted, so equal messages have equal texts.
    const std::string bad[] = {
        "",
        good.substr(0, good.size() - 1),          // last LF missing
        good + "extra\n",                         // more lines than counted
        "Korvane-Status: 2\n" + good.substr(18),  // unknown version
        std::string(good).replace(good.find("Lines: 3"), 8, "Lines: 4"),
        std::string(good).replace(good.find("Time: "), 6, "Time:  "),
        std::string(good).replace(good.find("46011"), 5, "nan00"),
        std::string(good).replace(good.find("%25"), 3, "%2"),   // short escape
        std::string(good).replace(good.find("%25"), 3, "%41"),  // needless escape
        std::string(good).replace(good.find("Kind"), 4, "kind"),
        std::string(good).replace(good.find("\n\n"), 2, "\nX\n"),
        std::string(good).replace(good.find("Lines: 3"), 8, "Lines: 03"),  // not canonical
        std::string(good).replace(good.find("46011.604166666664"), 18, "46011.6041666666640"),
        std::string(good).replace(good.find("46011.604166666664"), 18, "4.6011604166666664e4"),
    };
    for (const std::string& text : bad) {
        // Starting from a filled message shows that a failed Decode empties it, so no old or
        // half-read fields are left for the caller.
        StatusMessage msg = Sample();
        EXPECT_FALSE(msg.Decode(text)) << text;
        EXPECT_TRUE(msg.Recipient.empty() && msg.Body.empty());
    }
}

}  // namespace
}  // namespace korvane
