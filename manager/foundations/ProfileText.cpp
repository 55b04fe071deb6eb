/*
 * Looks up and edits sections and keys in the text of a settings file held in one string, m_text.
 * Each operation cuts the text into lines by offset, finds the section among them, and then copies
 * values out or splices new text in. Comments, blank lines and other sections therefore stay as
 * they are when one key is set. The offsets hold only until m_text changes, so an edit makes one
 * splice and returns.
 */
#include "foundations/ProfileText.h"

#include "foundations/dtkBasicUtilities.h"

namespace korvane {

namespace {

bool HasLineBreakOrNul(std::string_view text) {
    // The explicit length is needed, since the NUL would otherwise end the set of characters.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool IsValidSectionName(std::string_view section) {
    // A "]" is refused because HeaderName would stop at it and the section could not be found
    // again.
    return !TrimBlanks(section).empty() && section.find(']') == std::string_view::npos &&
           !HasLineBreakOrNul(section);
}

bool IsBlank(std::string_view line) {
    return TrimBlanks(line).empty();
}

// Gives the name for a header line and nothing for other lines. "[ Ports ] x" gives "Ports", and
// so does "[Ports" without its bracket, as the search then runs to the end of the line. The result
// is a view into line.
std::optional<std::string_view> HeaderName(std::string_view line) {
    line = TrimBlanks(line);
    if (line.empty() || line.front() != '[') {
        return std::nullopt;
    }
    line.remove_prefix(1);
    return TrimBlanks(line.substr(0, line.find(']')));
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string body;
    for (const std::string& line : lines) {
        body.append(line).push_back('\n');
    }
    return body;
}

}  // namespace

// Splits the text without copying: start to end is the line without its line end, next is where
// the following line begins. "a=1\r\nb=2" gives 0, 3, 5 and 5, 8, 8. A last line without a line
// end has next equal to the size of the text.
std::vector<ProfileText::Line> ProfileText::Lines() const {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < m_text.size()) {
        std::size_t lf = m_text.find('\n', start);
        std::size_t next = lf == std::string::npos ? m_text.size() : lf + 1;
        std::size_t end = lf == std::string::npos ? m_text.size() : lf;
        if (end > start && m_text[end - 1] == '\r') {
            --end;
        }
        lines.push_back({start, end, next});
        start = next;
    }
    return lines;
}

std::string_view ProfileText::LineText(const Line& line) const {
    return std::string_view(m_text).substr(line.start, line.end - line.start);
}

// Takes the first header that matches; a later section of the same name is not looked at.
std::optional<ProfileText::Section> ProfileText::Find(const std::vector<Line>& lines,
                                                      std::string_view section) const {
    const std::string_view wanted = TrimBlanks(section);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::optional<std::string_view> name = HeaderName(LineText(lines[i]));
        if (!name || !EqualsNoCase(*name, wanted)) {
            continue;
        }
        // bodyEnd stops at the next header, and lastFull is one past the last line that is not
        // blank. With the header at index 0, then "a=1", a blank line and "[B]", lastFull is 2 and
        // bodyEnd 3. For an empty section both start just past the header.
        Section found{i, i + 1, i + 1};
        while (found.bodyEnd < lines.size() && !HeaderName(LineText(lines[found.bodyEnd]))) {
            if (!IsBlank(LineText(lines[found.bodyEnd]))) {
                found.lastFull = found.bodyEnd + 1;
            }
            ++found.bodyEnd;
        }
        return found;
    }
    return std::nullopt;
}

// New text goes after the last non-blank line, so that blank lines before the next section stay
// there. In an empty section that line is the header itself, so the index is always valid.
std::size_t ProfileText::InsertionPoint(const std::vector<Line>& lines, const Section& found,
                                        bool& needsLf) const {
    const Line& last = lines[found.lastFull - 1];
    needsLf = last.next == m_text.size() && m_text.back() != '\n';  // last line, no line end
    return last.next;
}

// The body must be empty or end in a line feed, as a section added later starts right behind it.
void ProfileText::AppendSection(std::string_view section, const std::string& body) {
    if (!m_text.empty() && m_text.back() != '\n') {
        m_text.push_back('\n');
    }
    m_text.append("[").append(section).append("]\n").append(body);
}

std::optional<std::vector<std::string>> ProfileText::SectionLines(std::string_view section) const {
    const std::vector<Line> lines = Lines();
    std::optional<Section> found = Find(lines, section);
    if (!found) {
        return std::nullopt;
    }
    std::vector<std::string> result;
    for (std::size_t i = found->header + 1; i < found->bodyEnd; ++i) {
        std::string_view text = LineText(lines[i]);
        if (!IsBlank(text)) {
            result.emplace_back(text);
        }
    }
    return result;
}

std::optional<std::string> ProfileText::Value(std::string_view section,
                                              std::string_view key) const {
    const std::vector<Line> lines = Lines();
    std::optional<Section> found = Find(lines, section);
    if (!found) {
        return std::nullopt;
    }
    // The first line with this key wins. Both sides are trimmed, so blanks around the key in the
    // file do not matter.
    const std::string_view wanted = TrimBlanks(key);
    for (std::size_t i = found->header + 1; i < found->bodyEnd; ++i) {
        std::string_view text = LineText(lines[i]);
        std::size_t equals = text.find('=');
        if (equals == std::string_view::npos ||
            !EqualsNoCase(TrimBlanks(text.substr(0, equals)), wanted)) {
            continue;
        }
        std::string_view value = TrimBlanks(text.substr(equals + 1));
        // Takes off one matching pair of quotes, after trimming, so blanks inside them survive.
        // The length test keeps a lone quote from counting as both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return std::string(value);
    }
    return std::nullopt;
}

bool ProfileText::ReplaceSection(std::string_view section, const std::vector<std::string>& lines) {
    if (!IsValidSectionName(section)) {
        return false;
    }
    // All lines are checked before m_text is touched, so a refusal leaves the text unchanged. A
    // line break inside a line could otherwise smuggle in a new header.
    for (const std::string& line : lines) {
        if (HasLineBreakOrNul(line)) {
            return false;
        }
    }
    std::string body = JoinLines(lines);
    const std::vector<Line> all = Lines();
    std::optional<Section> found = Find(all, section);
    if (!found) {
        AppendSection(section, body);
        return true;
    }
    bool needsLf = false;
    const std::size_t bodyStart = all[found->header].next;
    const std::size_t contentEnd = InsertionPoint(all, *found, needsLf);
    // If "[A]" is the whole text, the body would land on the header's own line without this. When
    // the unended line is part of the content, it is replaced anyway and needs no line feed.
    if (needsLf && found->lastFull == found->header + 1) {
        // After a section line that ends the file without a line end. (A character, not a
        // literal: GCC 12 warns falsely of -Wrestrict for inserting a short literal.)
        body.insert(body.begin(), '\n');
    }
    m_text.replace(bodyStart, contentEnd - bodyStart, body);
    return true;
}

bool ProfileText::SetValue(std::string_view section, std::string_view key, std::string_view value) {
    // An "=" in the key would be read back as the start of the value.
    if (!IsValidSectionName(section) || TrimBlanks(key).empty() ||
        key.find('=') != std::string_view::npos || HasLineBreakOrNul(key) ||
        HasLineBreakOrNul(value)) {
        return false;
    }
    // The value is stored as given, but Value trims it and strips quotes; blanks at its ends
    // survive only inside quotes.
    const std::string line = std::string(TrimBlanks(key)) + "=" + std::string(value);
    const std::vector<Line> all = Lines();
    std::optional<Section> found = Find(all, section);
    if (!found) {
        AppendSection(section, line + "\n");
        return true;
    }
    for (std::size_t i = found->header + 1; i < found->bodyEnd; ++i) {
        std::string_view text = LineText(all[i]);
        std::size_t equals = text.find('=');
        if (equals != std::string_view::npos &&
            EqualsNoCase(TrimBlanks(text.substr(0, equals)), TrimBlanks(key))) {
            // Stops before the line end, so a line that ended in "\r\n" still does. The key takes
            // on the caller's spelling.
            m_text.replace(all[i].start, all[i].end - all[i].start, line);
            return true;
        }
    }
    bool needsLf = false;
    const std::size_t at = InsertionPoint(all, *found, needsLf);
    // Adding b=2 to "[A]\na=1" inserts "\nb=2\n" at offset 7: the first line feed ends the old
    // line, the second the new one.
    m_text.insert(at, (needsLf ? "\n" : "") + line + "\n");
    return true;
}

}  // namespace korvane
