/*
 * Feeds byte sequences to RequestFramer and checks the state it reaches and the lines it has cut.
 * A request ends at an empty line after at least one other line, or at the end of input through
 * Finish. Expected lists are written without the empty entry at index 0 that the framer keeps, and
 * the tests put it in front before comparing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ipserver/RequestFramer.h"

namespace korvane {
namespace {

using State = RequestFramer::State;
using Lines = std::vector<std::string>;

struct FramingCase {
    const char* name;
    std::string bytes;
    std::size_t limit;
    State state;
    Lines lines;  // from index 1
};

// The s suffix keeps the zero byte, where a plain literal would end. The limit counts line ends
// and skipped empty lines too: "abc\n\n" is 5 bytes and fits a limit of 5, "abcd\n\n" is 6 and
// does not. A line appears once its end has arrived, so "a\nb" lists just a.
std::vector<FramingCase> FramingCases() {
    using namespace std::string_literals;
    return {
        {"lf ends", "SENDLATEST\n\n", 100, State::Complete, {"SENDLATEST"}},
        {"cr lf ends", "a\r\nb\r\n\r\n", 100, State::Complete, {"a", "b"}},
        {"lines kept byte for byte",
         " padded \t\r\nSENDLATEST \nmid\rcr\n\x00\xff bin\n\n"s,
         100,
         State::Complete,
         {" padded \t", "SENDLATEST ", "mid\rcr", "\x00\xff bin"s}},
        {"leading empty lines skipped", "\n\r\n\nx\n\n", 100, State::Complete, {"x"}},
        {"no empty line yet", "a\nb", 100, State::Reading, {"a"}},
        {"bytes after the end ignored", "a\n\nb\n\n", 100, State::Complete, {"a"}},
        {"exactly at the limit", "abc\n\n", 5, State::Complete, {"abc"}},
        {"one byte over the limit", "abcd\n\n", 5, State::TooLarge, {}},
        {"never-ending line", std::string(1000, 'x'), 64, State::TooLarge, {}},
        {"endless empty lines", std::string(1000, '\n'), 64, State::TooLarge, {}},
        {"zero limit", "a\n\n", 0, State::TooLarge, {}},
    };
}

TEST(RequestFramer, CutsRequestsWholeAndByteByByte) {
    for (const FramingCase& c : FramingCases()) {
        SCOPED_TRACE(c.name);
        Lines expected(1);
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());

        RequestFramer whole(c.limit);
        EXPECT_EQ(whole.Feed(c.bytes), c.state);
        EXPECT_EQ(whole.Lines(), expected);

        // Single bytes split every CR from its LF and every line in two, and the result must not
        // depend on how the input was cut.
        RequestFramer single(c.limit);
        for (char byte : c.bytes) {
            single.Feed(std::string_view(&byte, 1));
        }
        EXPECT_EQ(single.state(), c.state);
        EXPECT_EQ(single.Lines(), expected);
    }
}

TEST(RequestFramer, AStateOnceReachedStays) {
    RequestFramer complete(100);
    ASSERT_EQ(complete.Feed("a\n\n"), State::Complete);
    EXPECT_EQ(complete.Feed(std::string(1000, 'z')), State::Complete);
    EXPECT_EQ(complete.Lines(), (Lines{"", "a"}));

    RequestFramer tooLarge(4);
    ASSERT_EQ(tooLarge.Feed("abcdef"), State::TooLarge);
    EXPECT_EQ(tooLarge.Feed("\n\n"), State::TooLarge);
    // Going over the limit leaves just the empty entry at index 0.
    EXPECT_EQ(tooLarge.Lines(), Lines(1));
}

// The end of the client's input ends the request too.
TEST(RequestFramer, TheEndOfInputEndsTheRequest) {
    struct Case {
        const char* name;
        std::string bytes;
        State state;
        Lines lines;
    };
    // Finish takes an unended last line as a line and drops a lone CR at its end. Input without
    // any text gives Empty, not Complete, and a state decided before Finish is left alone, so the
    // b after "a\n\n" is not added.
    const Case cases[] = {
        {"last line without its end", "a\nSENDLATEST", State::Complete, {"a", "SENDLATEST"}},
        {"last line ended", "SENDLATEST\r\n", State::Complete, {"SENDLATEST"}},
        {"cr of a cut line end", "SENDLATEST\r", State::Complete, {"SENDLATEST"}},
        {"nothing", "", State::Empty, {}},
        {"only empty lines", "\n\r\n", State::Empty, {}},
        {"complete before", "a\n\nb", State::Complete, {"a"}},
        {"too large before", std::string(100, 'x'), State::TooLarge, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestFramer framer(64);
        framer.Feed(c.bytes);
        EXPECT_EQ(framer.Finish(), c.state);
        EXPECT_EQ(framer.state(), c.state);
        Lines expected(1);
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(framer.Lines(), expected);
    }
}

}  // namespace
}  // namespace korvane
