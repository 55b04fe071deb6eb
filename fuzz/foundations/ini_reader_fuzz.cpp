// The settings-file reader and editor on any file text: every section reads
// back, a rewritten section reads back as written, and every other section
// and the text before the first section stay as they were. The conversions
// take the same text as a line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundations/IniFile.h"
#include "foundations/ProfileText.h"
#include "foundations/dtkBasicUtilities.h"

namespace {

using korvane::ProfileText;
using Lines = std::vector<std::string>;

// Gets the line number from the Require macro, so the message names the failed check and not this
// function.
void Check(bool condition, int line) {
    if (!condition) {
        std::fprintf(stderr, "ini_reader: check on line %d failed\n", line);
        std::abort();
    }
}
#define Require(condition) Check((condition), __LINE__)

// Works out the lines without the reader under test. One CR before the line feed is dropped, and a
// final line feed adds no empty line: "a\r\n\nb" gives "a", "" and "b".
Lines SplitAtLf(std::string_view text) {
    Lines lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        std::string line(text.substr(start, end - start));
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// A missing ']' is accepted: find then returns npos and substr takes the rest, so "[ Foo" gives
// "Foo", just as "[ Foo ] x" does.
std::optional<std::string> HeaderName(const std::string& line) {
    std::string_view trimmed = korvane::TrimBlanks(line);
    if (trimmed.empty() || trimmed.front() != '[') {
        return std::nullopt;
    }
    trimmed.remove_prefix(1);
    return std::string(korvane::TrimBlanks(trimmed.substr(0, trimmed.find(']'))));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Lines fileLines = SplitAtLf(text);

    // The two sections edited below are listed even when the file lacks them, so each edit is also
    // checked against the other one's absence.
    std::vector<std::string> names = {"Korvane", "IpServer"};
    std::size_t prefix = text.size();  // bytes before the first section line
    std::size_t offset = 0;
    Lines candidates;  // lines fit to be written back
    for (const std::string& line : fileLines) {
        if (std::optional<std::string> name = HeaderName(line)) {
            if (names.size() < 10) {  // enough to see other sections survive, and fast
                names.push_back(*name);
            }
            // The offset only grows, so the minimum keeps the position of the first header.
            // Without a header the prefix stays the whole text.
            prefix = std::min(prefix, offset);
        } else if (line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos &&
                   candidates.size() < 6) {
            // The set searched above has an explicit length of 3 so that NUL belongs to it. Lines
            // with an inner CR or NUL are therefore never written back.
            candidates.push_back(line);
        }
        // On the last line without a line feed, npos + 1 wraps to 0, which the next test turns
        // into the end of the text. For "ab\n[K]" the offset goes 0, 3, 6.
        offset = std::min(text.size(), text.find('\n', offset) + 1);
        if (offset == 0) {
            offset = text.size();
        }
    }

    ProfileText profile(text);
    std::vector<std::optional<Lines>> before;
    for (const std::string& name : names) {
        before.push_back(profile.SectionLines(name));
        if (before.back()) {
            for (const std::string& line : *before.back()) {
                Require(line.find('\n') == std::string::npos && !korvane::TrimBlanks(line).empty());
            }
        }
    }

    // Each edit starts from its own copy, so both can be compared with the same snapshot in
    // before.
    ProfileText edited = profile;
    Require(edited.ReplaceSection("Korvane", candidates));
    Lines expected;
    for (const std::string& line : candidates) {
        // Blank candidates are left out because SectionLines returns no blank lines, as the loop
        // above requires.
        if (!korvane::TrimBlanks(line).empty()) {
            expected.push_back(line);
        }
    }
    // Looks the section up in another case than it was written in, so matching without regard to
    // case is tested too.
    Require(edited.SectionLines("korvane") == expected);
    Require(edited.Text().compare(0, prefix, text, 0, prefix) == 0);
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The file may spell the edited section differently, such as "KORVANE". That is the same
        // section and may change.
        if (!korvane::EqualsNoCase(names[i], "Korvane")) {
            Require(edited.SectionLines(names[i]) == before[i]);
        }
    }

    ProfileText keyed = profile;
    Require(keyed.SetValue("IpServer", "Port", "16010"));
    Require(keyed.Value("ipserver", "PORT") == std::string("16010"));
    Require(keyed.Text().compare(0, prefix, text, 0, prefix) == 0);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!korvane::EqualsNoCase(names[i], "IpServer")) {
            Require(keyed.SectionLines(names[i]) == before[i]);
        }
    }

    // The same bytes as one line of a file.
    std::string key;
    korvane::IniFile::GetParameter(text, key);
    (void)korvane::IniFile::IntegerFromIniString(text);
    (void)korvane::IniFile::ByteFromIniString(text);
    (void)korvane::IniFile::SingleFromIniString(text);
    const double days = korvane::IniFile::DateFromIniString(text).Days();
    // Both bounds are exclusive, and a NaN fails the comparisons too.
    Require(days > -657435.0 && days < 2958466.0);
    (void)korvane::IniFile::DateFromIniString(text).Text();
    return 0;
}
