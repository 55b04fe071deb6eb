#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "vocaro_helpers.h"

TEST(BitMask, NumberZeroIsTheMostSignificantBit) {
    for (int n = 0; n < 32; ++n) {
        // Number 0 gives 0x80000000, 4 gives 0x08000000 and 31 gives 1.
        EXPECT_EQ(BitMask[n], 0x80000000u >> n) << n;
    }
}

TEST(CaseFolding, ChangesAsciiLettersInPlace) {
    char text[] = "MiXed-Case_9\xC4";
    // EXPECT_EQ compares the two pointers here, which shows that the argument itself is returned;
    // the text is compared by EXPECT_STREQ. The byte 0xC4 lies outside ASCII and must stay
    // unchanged.
    EXPECT_EQ(strtolower(text), text);
    EXPECT_STREQ(text, "mixed-case_9\xC4");
    EXPECT_STREQ(strtoupper(text), "MIXED-CASE_9\xC4");
    EXPECT_EQ(strtolower(nullptr), nullptr);
    EXPECT_EQ(strtoupper(nullptr), nullptr);
}

TEST(CaseInsensitiveCompare, OrdersAsUnsignedLowerCase) {
    struct Case {
        const char* a;
        const char* b;
        int count;
        int full, counted;  // strcmpci, strncmpci with count
    };
    // Results are exactly -1, 0 or 1, not just a sign. A count beyond the end of both strings does
    // no harm, as the comparison ends at the NUL, and a count of 0 or less compares nothing and
    // gives 0.
    const Case cases[] = {
        {"abc", "ABC", 5, 0, 0}, {"ab", "abc", 5, -1, -1},  // first ends first
        {"abc", "ab", 5, 1, 1},  {"abd", "abc", 2, 1, 0},   // equal within the count
        {"a", "b", 0, -1, 0},    {"a", "b", -3, -1, 0},     // count not above 0
        {"[", "a", 5, -1, -1},   // '[' (0x5B) sorts before 'a' (0x61), not after 'A'
        {"\xE9", "z", 5, 1, 1},  // unsigned: 0xE9 after 'z'
        {"", "", 5, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(strcmpci(c.a, c.b), c.full) << c.a << " / " << c.b;
        EXPECT_EQ(strncmpci(c.a, c.b, c.count), c.counted) << c.a << " / " << c.b;
    }
}

TEST(DigitChecks, AcceptOnlyTheirCharacters) {
    struct Case {
        const char* text;
        int dec, dotdec;
    };
    // An empty text holds no wrong character and passes, as does ".." in the dotted check. A
    // caller that needs a number has to test for these itself; null is refused.
    const Case cases[] = {
        {"0123456789", 1, 1}, {"", 1, 1},   {"1.5", 0, 1}, {"..", 0, 1},
        {"-1", 0, 0},         {" 1", 0, 0}, {"1a", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecDigitsOnly(c.text), c.dec) << c.text;
        EXPECT_EQ(DotDecDigitsOnly(c.text), c.dotdec) << c.text;
    }
    EXPECT_EQ(DecDigitsOnly(nullptr), 0);
}

TEST(CvtFloat, ScalesAndRoundsHalvesUp) {
    struct Case {
        const char* text;
        int scale, result;
    };
    // The fraction is scaled as a whole number: "0.05" x 10 is (5 x 10 + 50) / 100 = 1, while
    // "0.049" x 10 is (49 x 10 + 500) / 1000 = 0. Text without a number gives 0 too, so the result
    // does not reveal bad input.
    const Case cases[] = {
        {"2.25", 2, 5},  // 2 x 2 + (25 x 2 + 50) / 100
        {"  -1.5", 60, -90},
        {"+3", 10, 30},
        {"0.05", 10, 1},  // half rounds up
        {"0.049", 10, 0},
        {".5", 1, 1},
        {"7.", 3, 21},
        {"abc", 5, 0},
        {"12x", 2, 24},                        // stops at the first other character
        {"99999999999999999999", 1, INT_MAX},  // saturates instead of overflowing
        {"-99999999999", 1000, INT_MIN},
        {"1.00000000000000000000000001", 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CvtFloat(c.text, c.scale), c.result) << c.text << " x " << c.scale;
    }
}

TEST(ConvertUnits, ReadsTimesByMode) {
    struct Case {
        const char* text;
        char mode;
        int scale;
        int ok, result;
    };
    // The mode picks the unit of the result: '*' minutes, ')' seconds, '(' seconds times scale.
    // Seconds are rounded to minutes, so "45s" is (45 + 30) / 60 = 1. With '(' a bare number is
    // added unscaled: "2m5" at scale 10 is 120 x 10 + 5 = 1205. Fractions of a day are refused
    // with ')' and fractions of an hour with '('.
    const Case cases[] = {
        // minutes
        {"90", '*', 1, 1, 90},
        {"1h30m", '*', 1, 1, 90},
        {"1.5h", '*', 1, 1, 90},
        {"1.5H", '*', 1, 1, 90},
        {"2d", '*', 1, 1, 2880},
        {"45s", '*', 1, 1, 1},
        {"29s", '*', 1, 1, 0},
        {"90.5s", '*', 1, 1, 2},    // (91 + 30) / 60
        {"1 h 30", '*', 1, 1, 90},  // blanks removed; trailing 30 is bare minutes
        {"1.5d", '*', 1, 1, 2160},
        {"1x", '*', 1, 0, 0},
        {"1.5x", '*', 1, 0, 0},
        {"h", '*', 1, 0, 0},  // a unit needs digits
        {"1-2", '*', 1, 0, 0},
        // seconds
        {"2m", ')', 1, 1, 120},
        {"5", ')', 1, 1, 5},
        {"1d1s", ')', 1, 1, 86401},
        {"1.5m", ')', 1, 1, 90},
        {"2.5h", ')', 1, 1, 9000},
        {"1.5d", ')', 1, 0, 0},
        // scaled seconds
        {"2m5", '(', 10, 1, 1205},
        {"1.5s", '(', 10, 1, 15},
        {"1.5", '(', 10, 1, 2},
        {"1.5m", '(', 10, 1, 900},
        {"1.5h", '(', 10, 0, 0},
    };
    for (const Case& c : cases) {
        int result = -12345;
        EXPECT_EQ(ConvertUnits(c.text, &result, c.scale, c.mode), c.ok)
            << c.text << " mode " << c.mode;
        // The result is compared only on success; what a failed call leaves there is not fixed by
        // this test.
        if (c.ok) {
            EXPECT_EQ(result, c.result) << c.text << " mode " << c.mode;
        }
    }
}

TEST(ConvertUnits, OtherModesAndLengthLimit) {
    int result = 77;
    EXPECT_EQ(ConvertUnits("15", &result, 1, '?'), 1);
    EXPECT_EQ(result, 77);  // succeeds without storing
    EXPECT_EQ(ConvertUnits("1.5", &result, 1, '?'), 1);
    EXPECT_EQ(result, 0);  // with a "." it stores 0

    std::string text(63, '1');
    // The blanks make the text 65 characters long, but only the 63 digits count towards the limit.
    // 64 digits are refused.
    text = " " + text + " ";
    EXPECT_EQ(ConvertUnits(text.c_str(), &result, 1, ')'), 1);
    EXPECT_EQ(result, INT_MAX);  // saturates
    text = std::string(64, '1');
    EXPECT_EQ(ConvertUnits(text.c_str(), &result, 1, '*'), 0);
    EXPECT_EQ(ConvertUnits(nullptr, &result, 1, '*'), 0);
}

TEST(ConvertBoolean, ReadsYesNoWords) {
    struct Case {
        const char* text;
        int rc, value;
    };
    // "Closed" is 1 and "open" is 0, which is easy to get backwards. Success is 0 here, unlike
    // ConvertUnits, which returns 1.
    const Case cases[] = {
        {"yes", 0, 1},       {"DISABLED", 0, 0},   {"Closed", 0, 1}, {"open", 0, 0},
        {"1", 0, 1},         {"0", 0, 0},          {"On", 0, 1},     {"off", 0, 0},
        {"ENABLED1", -1, 0}, {"DISABLEDX", -1, 0},  // nine characters
        {"maybe", -1, 0},    {"", -1, 0},
    };
    for (const Case& c : cases) {
        int value = -7;
        EXPECT_EQ(ConvertBoolean(c.text, &value), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    EXPECT_EQ(PressAnyKeyToExit(42), 42);
}

TEST(GetSktLineID, MatchesTheFirstFiveCharacters) {
    struct Case {
        const char* line;
        int id;
    };
    // The comparison respects case and takes the fifth character into account, which tells "Exec "
    // from "Execf". "Warn" is one short of its ID and fails, while "Errors" matches on "Error".
    const Case cases[] = {
        {"!! No access", 0}, {"EOT  ", 4},        {"Error* bad", 5}, {"Exec x", 7},
        {"Execf", 8},        {"Exit *Server", 9}, {"Warn *x", 17},   {"Warn", -1},
        {"Errors", 5},       {"error", -1},       {"Zzzzz", -1},     {"", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetSktLineID(c.line), c.id) << c.line;
    }
    for (int id = 0; id < VO_LINE_TYPES; ++id) {
        // An entry must find its own index, so no two may share their first five characters.
        EXPECT_EQ(GetSktLineID(SktLineIDs[id]), id);
    }
    EXPECT_EQ(GetSktLineID(nullptr), -1);
}

TEST(CallNames, EmptyNameMeansNoFailure) {
    // The names are indexed by the VO_CALL_ constants, so an entry added to one side only shifts
    // the rows after it. Checks at the start, in between and near the end make such a shift show.
    EXPECT_STREQ(VO_CallNames[VO_CALL_NONE], "");
    EXPECT_STREQ(VO_CallNames[VO_CALL_ACCEPT], "accept");
    EXPECT_STREQ(VO_CallNames[VO_CALL_FCNTL_SETFD_CLOEXEC], "fcntl(F_SETFD,FD_CLOEXEC)");
    EXPECT_STREQ(VO_CallNames[VO_CALL_SETSOCKOPT_TCP_NODELAY], "setsockopt(TCP_NODELAY)");
    EXPECT_STREQ(VO_CallNames[VO_CALL_WRITE], "write");
    // Pins the number of calls, so this line has to change when a call is added.
    EXPECT_EQ(VO_CALL_COUNT, 94);
}
