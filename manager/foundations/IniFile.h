// The settings file and the conversions with which every reader turns the
// text of a key=value line, or of one field, into a typed value.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundations/DateTime.h"
#include "foundations/MessageBox.h"

namespace korvane {

// The text after the line's first "=", or the whole line when it has none.
std::string_view ValueText(std::string_view line);

// The number at the start of text: blanks, tabs and line feeds anywhere are
// skipped; an optional sign, digits with at most one "." (whatever the
// locale), an optional exponent (E or D, either case); or &H hexadecimal,
// &O octal digits. Reading stops at the first character that cannot go on;
// 0 when there is no number or it overflows.
double LeadingNumber(std::string_view text);

// Rounds to the nearest whole number, halves to the even neighbour.
double RoundHalfEven(double value);

class IniFile {
  public:
    // The box, when given, reports a missing file to BackupFile.
    explicit IniFile(MessageBox* messageBox = nullptr) : m_messageBox(messageBox) {}

    // True and key = the line up to and including its first "=", when that
    // "=" is neither the line's first nor its last character.
    static bool GetParameter(std::string_view line, std::string& key);
    // Splits ValueText(line) into the slots with SplitFields, quotes honoured
    // or, for the old form, ordinary.
    static void IniParseLine(std::string_view line, std::span<std::string> fields);
    static void OldIniParseLine(std::string_view line, std::span<std::string> fields);

    // Conversions of ValueText(line). Whole numbers are LeadingNumber rounded
    // half to even, 0 outside their range; a Boolean is true when the value
    // holds TRUE or VERDAD in any case; a date is a day number from -657434
    // (1 January 100) to 2958465 (31 December 9999). Any failure gives 0,
    // false, the empty text or the zero date.
    static uint8_t ByteFromIniString(std::string_view line);
    static bool BooleanFromIniString(std::string_view line);
    static int16_t IntegerFromIniString(std::string_view line);
    static int32_t LongFromIniString(std::string_view line);
    static std::string StringFromIniString(std::string_view line);
    static float SingleFromIniString(std::string_view line);
    static double DoubleFromIniString(std::string_view line);
    static DateTime DateFromIniString(std::string_view line);

    // The section's lines from index 1 (index 0 is empty) that are longer
    // than two characters and start with "0" to "~"; returns the number of
    // characters of the section, a NUL counted after each line, 0 when the
    // file or the section is missing.
    int32_t GetProfileSection(std::string_view section, std::vector<std::string>& lines) const;
    // The key's text, or the default's decimal text when the key is missing.
    std::string GetProfileString(std::string_view section, std::string_view key,
                                 int32_t defaultValue) const;
    // The key's value as a whole number, or the default when it is missing.
    int32_t GetProfileLong(std::string_view section, std::string_view key,
                           int32_t defaultValue) const;
    // Sets one key, adding it, the section and the file when missing.
    // Non-zero on success; on failure (the file cannot be read or is
    // read-only, the text is not valid, ...) the file is left as it was and
    // LastWriteError says why.
    int32_t WriteProfileString(std::string_view section, std::string_view key,
                               std::string_view value);
    // Makes lines[1..] the section's whole content (index 0 is not written).
    // Non-zero on success, as WriteProfileString.
    int32_t WriteProfileSection(std::string_view section, const std::vector<std::string>& lines);
    // Why the last write failed; empty after one that succeeded.
    const std::string& LastWriteError() const { return m_writeError; }

    // Why the settings file cannot be read (not a regular file, too large, no
    // permission, ...); empty when it reads or is not there at all.
    std::string ReadProblem() const;

    const std::string& Filename() const { return m_filename; }
    void SetFilename(std::string filename) { m_filename = std::move(filename); }

    // Copies the settings file to its next numbered backup name and returns
    // that name; empty (and a message box) when the file does not exist.
    std::string BackupFile();

  private:
    template <typename Edit>
    int32_t EditProfile(Edit edit);

    MessageBox* m_messageBox;
    std::string m_filename;
    std::string m_writeError;
};

}  // namespace korvane
