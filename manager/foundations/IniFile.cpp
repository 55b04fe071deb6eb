/*
 * Reads and writes typed values in a settings file and converts the text of single lines. The
 * conversions need no file: they cut off the key with ValueText and mostly pass the rest to
 * LeadingNumber, which yields 0 instead of failing. The profile methods keep no copy of the file,
 * so each call loads it again into a ProfileText. Writers share EditProfile, which loads, edits in
 * memory and replaces the file, leaving the reason for a failure in m_writeError.
 */
#include "foundations/IniFile.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "foundations/ProfileText.h"
#include "foundations/dtkBasicUtilities.h"

namespace korvane {

namespace {

// Day numbers of 1 January 100 and 31 December 9999.
constexpr double kFirstDay = -657434.0;
constexpr double kLastDay = 2958465.0;

bool IsDigitOf(char c, int base) {
    if (c >= '0' && c <= '9') {
        return c - '0' < base;
    }
    // Clearing bit 0x20 turns an ASCII lower-case letter into its capital.
    const char upper = static_cast<char>(c & ~0x20);
    return base == 16 && upper >= 'A' && upper <= 'F';
}

// Reads up to the first character that is no digit of the base: "1F" in base 16 is 1 * 16 + 15 =
// 31, and "19" in base 8 is 1. Summing in a double means a long run of digits cannot wrap round;
// one that reaches infinity gives 0.
double PrefixedNumber(std::string_view digits, int base) {
    double value = 0.0;
    for (char c : digits) {
        if (!IsDigitOf(c, base)) {
            break;
        }
        const int digit = c <= '9' ? c - '0' : (c & ~0x20) - 'A' + 10;
        value = value * base + digit;
    }
    return std::isfinite(value) ? value : 0.0;
}

template <typename Whole>
Whole WholeFromText(std::string_view value) {
    if (value.empty()) {
        return 0;
    }
    // Rounding comes before the range check, so for a byte 255.4 gives 255, while 255.5 rounds to
    // 256 and gives 0. The check must precede the cast, since converting an out-of-range double to
    // an integer is undefined.
    const double rounded = RoundHalfEven(LeadingNumber(value));
    if (rounded < static_cast<double>(std::numeric_limits<Whole>::min()) ||
        rounded > static_cast<double>(std::numeric_limits<Whole>::max())) {
        return 0;
    }
    return static_cast<Whole>(rounded);
}

template <typename Whole>
Whole WholeFromIniString(std::string_view line) {
    return WholeFromText<Whole>(ValueText(line));
}

// Reads the settings file; a file that is not there reads as empty (and is
// reported Missing), one that is there but cannot be read must not be
// overwritten.
FileRead LoadProfile(const std::string& path, ProfileText& profile) {
    if (path.empty()) {
        return {FileRead::Status::Missing, "no file name"};
    }
    std::string content;
    FileRead read = ReadWholeFile(path, content);
    if (read) {
        profile = ProfileText(std::move(content));
    }
    return read;
}

// Tells whether an edit may go ahead: a missing file counts as an empty one, to be created by the
// write.
bool Usable(const FileRead& read) {
    return read || read.status == FileRead::Status::Missing;
}

}  // namespace

// The result is a view into line and lives no longer than the text behind it. Later equals signs
// belong to the value: "a=b=c" gives "b=c".
std::string_view ValueText(std::string_view line) {
    const std::size_t equals = line.find('=');
    return equals == std::string_view::npos ? line : line.substr(equals + 1);
}

// Blanks are taken out first, so "1 234" reads as 1234. The decimal form is then copied character
// by character into a string that std::from_chars accepts, which keeps the result independent of
// the locale.
double LeadingNumber(std::string_view text) {
    std::string s;
    s.reserve(text.size());
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n') {
            s.push_back(c);
        }
    }
    // The prefix must come first: with a sign before it, the text falls through to the decimal
    // branch, finds no digit and gives 0.
    if (s.size() >= 2 && s[0] == '&') {
        const char kind = static_cast<char>(s[1] & ~0x20);
        if (kind == 'H') {
            return PrefixedNumber(std::string_view(s).substr(2), 16);
        }
        if (kind == 'O') {
            return PrefixedNumber(std::string_view(s).substr(2), 8);
        }
        return 0.0;
    }

    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i++] == '-';
    }
    // Collected without the sign, since std::from_chars takes no leading plus. A second point ends
    // the number, so "1.2.3" reads as 1.2.
    std::string number;
    bool digits = false, point = false;
    for (; i < s.size(); ++i) {
        if (s[i] >= '0' && s[i] <= '9') {
            digits = true;
        } else if (s[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
        number.push_back(s[i]);
    }
    if (!digits) {
        return 0.0;
    }
    if (i < s.size() && (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd')) {
        std::size_t j = i + 1;
        // Whichever letter the text uses, an "e" is handed on, so "1D3" gives 1000.
        std::string exponent = "e";
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) {
            exponent.push_back(s[j++]);
        }
        const std::size_t exponentDigits = j;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
            exponent.push_back(s[j++]);
        }
        // An exponent letter without digits is dropped together with its sign: "5e+" reads as 5.
        if (j > exponentDigits) {
            number += exponent;
        }
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || !std::isfinite(value)) {
        return 0.0;  // too large to hold, or too small to tell from 0
    }
    return negative ? -value : value;
}

double RoundHalfEven(double value) {
    const double rounded = std::round(value);
    // Only exact halves need care, as std::round moves them away from zero. Halving first avoids
    // that: 2.5 gives 2 * round(1.25) = 2, and 3.5 gives 2 * round(1.75) = 4.
    if (std::fabs(value - std::trunc(value)) == 0.5) {
        return 2.0 * std::round(value / 2.0);
    }
    return rounded;
}

bool IniFile::GetParameter(std::string_view line, std::string& key) {
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0 || equals + 1 == line.size()) {
        return false;
    }
    // The key keeps its "=", so "Port=80" gives "Port=". When the result is false, key is left
    // unchanged.
    key.assign(line.substr(0, equals + 1));
    return true;
}

void IniFile::IniParseLine(std::string_view line, std::span<std::string> fields) {
    SplitFields(ValueText(line), fields, QuoteMode::Honoured);
}

void IniFile::OldIniParseLine(std::string_view line, std::span<std::string> fields) {
    SplitFields(ValueText(line), fields, QuoteMode::Ordinary);
}

uint8_t IniFile::ByteFromIniString(std::string_view line) {
    return WholeFromIniString<uint8_t>(line);
}

// Looks for the words anywhere in the value; other ways of saying yes, such as 1, read as false.
bool IniFile::BooleanFromIniString(std::string_view line) {
    const std::string upper = ToUpperAscii(ValueText(line));
    return upper.find("TRUE") != std::string::npos || upper.find("VERDAD") != std::string::npos;
}

int16_t IniFile::IntegerFromIniString(std::string_view line) {
    return WholeFromIniString<int16_t>(line);
}

int32_t IniFile::LongFromIniString(std::string_view line) {
    return WholeFromIniString<int32_t>(line);
}

std::string IniFile::StringFromIniString(std::string_view line) {
    return std::string(ValueText(line));
}

float IniFile::SingleFromIniString(std::string_view line) {
    const double value = LeadingNumber(ValueText(line));
    // The magnitude is tested while still a double, because a value beyond float's range must not
    // be cast.
    return std::fabs(value) > std::numeric_limits<float>::max() ? 0.0f : static_cast<float>(value);
}

double IniFile::DoubleFromIniString(std::string_view line) {
    return LeadingNumber(ValueText(line));
}

DateTime IniFile::DateFromIniString(std::string_view line) {
    const std::string_view value = ValueText(line);
    if (value.empty()) {
        return DateTime();
    }
    const double days = LeadingNumber(value);
    // A day number counts whole days; its fraction, of either sign, is the time.
    if (!(days > kFirstDay - 1.0 && days < kLastDay + 1.0)) {
        return DateTime();
    }
    return DateTime::FromDays(days);
}

int32_t IniFile::GetProfileSection(std::string_view section,
                                   std::vector<std::string>& lines) const {
    // Done before loading, so that a caller finds the empty element at index 0 even when the file
    // or section is missing.
    lines.assign(1, std::string());
    ProfileText profile;
    if (!LoadProfile(m_filename, profile)) {
        return 0;
    }
    std::optional<std::vector<std::string>> found = profile.SectionLines(section);
    if (!found) {
        return 0;
    }
    // Each line followed by a NUL, as the section arrives from the platform.
    std::size_t delivered = 0;
    lines.reserve(found->size() + 1);
    for (std::string& line : *found) {
        // Counts lines that the filter below drops as well, but not blank ones, which SectionLines
        // has already left out. It must come before the move, which may empty the line.
        delivered += line.size() + 1;
        if (line.size() > 2 && IsKeyStartChar(line)) {
            lines.push_back(std::move(line));
        }
    }
    return delivered > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())
               ? std::numeric_limits<int32_t>::max()
               : static_cast<int32_t>(delivered);
}

std::string IniFile::GetProfileString(std::string_view section, std::string_view key,
                                      int32_t defaultValue) const {
    ProfileText profile;
    // The outcome is ignored: an unreadable file gives the default just as a missing key does.
    // ReadProblem tells the two apart.
    LoadProfile(m_filename, profile);
    return profile.Value(section, key).value_or(std::to_string(defaultValue));
}

int32_t IniFile::GetProfileLong(std::string_view section, std::string_view key,
                                int32_t defaultValue) const {
    ProfileText profile;
    LoadProfile(m_filename, profile);
    std::optional<std::string> value = profile.Value(section, key);
    // A key that is present but empty or not numeric gives 0; the default is only for a missing
    // key.
    return value ? WholeFromText<int32_t>(*value) : defaultValue;
}

// Edit takes the loaded ProfileText and returns false to refuse the change, in which case nothing
// is written. Returns 1 on success and 0 otherwise.
template <typename Edit>
int32_t IniFile::EditProfile(Edit edit) {
    m_writeError.clear();
    ProfileText profile;
    const FileRead read = LoadProfile(m_filename, profile);
    // Tested before Usable, because LoadProfile reports an empty name as Missing, which would
    // otherwise pass for a new file.
    if (m_filename.empty()) {
        m_writeError = "no settings file name";
    } else if (!Usable(read)) {
        m_writeError = "it cannot be read: " + read.reason;
    } else if (!edit(profile)) {
        m_writeError = "the section, key or a line is not valid";
    } else if (std::string why; !WriteFileAtomically(m_filename, profile.Text(), &why)) {
        m_writeError = why;
    }
    return m_writeError.empty() ? 1 : 0;
}

std::string IniFile::ReadProblem() const {
    ProfileText profile;
    const FileRead read = LoadProfile(m_filename, profile);
    return Usable(read) ? std::string() : read.reason;
}

int32_t IniFile::WriteProfileString(std::string_view section, std::string_view key,
                                    std::string_view value) {
    return EditProfile([&](ProfileText& profile) { return profile.SetValue(section, key, value); });
}

int32_t IniFile::WriteProfileSection(std::string_view section,
                                     const std::vector<std::string>& lines) {
    // Guards the step past index 0, which is undefined on an empty vector. With no lines after
    // index 0 the section is emptied but its header stays.
    const std::vector<std::string> content(lines.empty() ? lines.end() : lines.begin() + 1,
                                           lines.end());
    return EditProfile(
        [&](ProfileText& profile) { return profile.ReplaceSection(section, content); });
}

std::string IniFile::BackupFile() {
    // The qualifier is needed: inside the class the plain name finds this method, not the free
    // function.
    return korvane::BackupFile(m_filename, m_messageBox);
}

}  // namespace korvane
