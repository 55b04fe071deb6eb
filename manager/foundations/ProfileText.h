// The text of a private-profile (INI) file, read and edited in memory.
//
// A section starts at a line whose first non-blank character is "[", its
// name running to "]" (blanks around it ignored); its lines run to the next
// such line. Section names and keys match without regard to ASCII case; the
// first section of a name is the one read and edited. Lines end at LF, a CR
// before it is dropped. Edits touch only the lines they change, so every
// other byte of the file, other sections included, stays as it was; new
// lines end with LF.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class ProfileText {
  public:
    explicit ProfileText(std::string text = {}) : m_text(std::move(text)) {}

    const std::string& Text() const { return m_text; }

    // The section's lines as written, blank lines left out; nullopt when
    // there is no such section.
    std::optional<std::vector<std::string>> SectionLines(std::string_view section) const;

    // The text after the "=" of the section's first line with this key,
    // without surrounding blanks and one pair of enclosing quotes; nullopt
    // when the section or the key is missing.
    std::optional<std::string> Value(std::string_view section, std::string_view key) const;

    // Makes lines the section's whole content, adding the section at the end
    // when it is missing. Blank lines after the old content stay where they
    // were. False, with nothing changed, for a section name that is empty or
    // holds "]", or a name or line holding CR, LF or NUL.
    bool ReplaceSection(std::string_view section, const std::vector<std::string>& lines);

    // Sets key=value (the key without surrounding blanks) in the section: on
    // the key's first line when there is one, else after the section's last
    // line, else in a new section at the end. False, with nothing changed,
    // for an invalid section name, an empty key, a key holding "=", or a key
    // or value holding CR, LF or NUL.
    bool SetValue(std::string_view section, std::string_view key, std::string_view value);

  private:
    struct Line {
        std::size_t start;  // first character
        std::size_t end;    // after the last character, before any CR LF
        std::size_t next;   // start of the following line
    };
    struct Section {
        std::size_t header;    // line index of the section line
        std::size_t bodyEnd;   // line index after the last line of the section
        std::size_t lastFull;  // line index after the last non-blank line
    };

    std::vector<Line> Lines() const;
    std::string_view LineText(const Line& line) const;
    std::optional<Section> Find(const std::vector<Line>& lines, std::string_view section) const;
    // Where new lines of the section go, and whether a line end must come first.
    std::size_t InsertionPoint(const std::vector<Line>& lines, const Section& found,
                               bool& needsLf) const;
    void AppendSection(std::string_view section, const std::string& body);

    std::string m_text;
};

}  // namespace korvane
