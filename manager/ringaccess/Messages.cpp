/*
 * Turns the three ring message classes into text and back. Heartbeats and restart requests go
 * through ReadFields, which takes blank-separated numbers. A status message is read line by line
 * with NextLine and HeaderValue, sharing one position that only moves forward, and its strings
 * pass through Escape and Unescape. StatusMessage::Decode accepts only text that Encode could have
 * produced and clears the object otherwise, whereas the other two leave their object as it was
 * when the text is refused.
 */
#include "ringaccess/Messages.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace korvane {

namespace {

// Reads an unsigned decimal number; advances pos past it.
template <typename T>
bool ReadNumber(std::string_view text, size_t& pos, T& value) {
    const char* begin = text.data() + pos;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, value);
    // Testing ptr == begin before *begin keeps an empty remainder from being read past its end.
    // from_chars takes a minus for signed types, so the sign is refused here; a number too big for
    // T comes back as an error and is refused too.
    if (ec != std::errc() || ptr == begin || *begin == '-' || *begin == '+') {
        return false;
    }
    pos += static_cast<size_t>(ptr - begin);
    return true;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void SkipBlanks(std::string_view text, size_t& pos) {
    while (pos < text.size() && IsBlank(text[pos])) {
        ++pos;
    }
}

// True when text holds exactly the given numbers, separated and surrounded by
// blanks; at least `required` of them.
template <typename... T>
bool ReadFields(std::string_view text, size_t required, T&... fields) {
    size_t pos = 0;
    size_t read = 0;
    bool ok = true;
    // Runs once per field, left to right, and does nothing after the first error. With two fields,
    // "1700000000 42\n" leaves pos at 10 after the first, skips the blank, reads 42 and ends at
    // 13; the last SkipBlanks then takes the LF.
    auto one = [&](auto& field) {
        if (!ok) {
            return;
        }
        size_t start = pos;
        SkipBlanks(text, pos);
        if (pos == text.size()) {
            return;  // no more fields
        }
        if (start != 0 && pos == start) {
            ok = false;  // fields must be separated
            return;
        }
        if (!ReadNumber(text, pos, field)) {
            ok = false;
            return;
        }
        ++read;
    };
    (one(fields), ...);
    SkipBlanks(text, pos);
    return ok && pos == text.size() && read >= required;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool NeedsEscape(unsigned char c) {
    // Tab stays bare, and so do bytes above 0x7F, so UTF-8 text passes unchanged. The percent sign
    // must be escaped, or Unescape could not tell it from the start of an escape.
    return c == '%' || (c < 0x20 && c != '\t') || c == 0x7F;
}

// Percent-escapes the characters that could end a line or a field.
std::string Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // char may be signed; without the cast a byte such as 0xC3 would be negative and look like
        // a control character.
        auto c = static_cast<unsigned char>(ch);
        if (NeedsEscape(c)) {
            out += '%';
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

// Lower-case digits give -1, as Escape writes only capitals: %0A is read back, %0a is not.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Inverse of Escape; false for a malformed escape or a character that Escape
// never leaves bare, so that only Encode's own output is accepted.
bool Unescape(std::string_view text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            if (i + 2 >= text.size()) {
                return false;
            }
            int hi = HexValue(text[i + 1]);
            int lo = HexValue(text[i + 2]);
            if (hi < 0 || lo < 0) {
                return false;
            }
            auto decoded = static_cast<unsigned char>(hi * 16 + lo);
            // %41 is refused, because Escape would have written a bare A; each string thus has
            // just one encoded form.
            if (!NeedsEscape(decoded)) {
                return false;
            }
            out += static_cast<char>(decoded);
            i += 2;
        } else if (NeedsEscape(c)) {
            return false;
        } else {
            out += static_cast<char>(c);
        }
    }
    return true;
}

constexpr std::string_view kMarker = "Korvane-Status: 1";

// Splits off the next line (without its LF); false when no LF is left.
bool NextLine(std::string_view text, size_t& pos, std::string_view& line) {
    size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) {
        return false;
    }
    line = text.substr(pos, lf - pos);
    pos = lf + 1;
    return true;
}

bool HeaderValue(std::string_view text, size_t& pos, std::string_view name,
                 std::string_view& value) {
    std::string_view line;
    // An empty value still has the colon and blank before it, hence the minimum length. value is a
    // view into text and must not outlive it.
    if (!NextLine(text, pos, line) || line.size() < name.size() + 2 ||
        line.substr(0, name.size()) != name || line.substr(name.size(), 2) != ": ") {
        return false;
    }
    value = line.substr(name.size() + 2);
    return true;
}

std::string FormatDouble(double value) {
    char buffer[64];
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, ptr) : std::string("0");
}

}  // namespace

bool HeartbeatMessage::Decode(std::string_view text) {
    // C modules often count the string's terminating NUL into the message.
    while (!text.empty() && (text.back() == '\0' || IsBlank(text.back()))) {
        // NUL is no blank to ReadFields, which would refuse the whole message if one were left.
        text.remove_suffix(1);
    }
    // Locals, as ReadFields may have stored the time before it fails on the pid.
    int64_t time = 0;
    int32_t pid = 0;
    if (!ReadFields(text, 1, time, pid)) {
        return false;
    }
    HbTime = time;
    HbProcessId = pid;
    return true;
}

std::string HeartbeatMessage::Encode() const {
    return std::to_string(HbTime) + " " + std::to_string(HbProcessId) + "\n";
}

std::string RestartRequest::Encode() const {
    return std::to_string(ProcessId) + "\n";
}

bool RestartRequest::Decode(std::string_view text) {
    int32_t pid = 0;
    if (!ReadFields(text, 1, pid)) {
        return false;
    }
    ProcessId = pid;
    return true;
}

void StatusMessage::Clear() {
    Recipient.clear();
    Subject.clear();
    Time = 0;
    Kind.clear();
    Body.clear();
}

std::string StatusMessage::Encode() const {
    std::string out;
    out.append(kMarker).append("\n");
    out.append("Recipient: ").append(Escape(Recipient)).append("\n");
    out.append("Subject: ").append(Escape(Subject)).append("\n");
    out.append("Time: ").append(FormatDouble(Time)).append("\n");
    out.append("Kind: ").append(Escape(Kind)).append("\n");
    out.append("Lines: ").append(std::to_string(Body.size())).append("\n");
    out.append("\n");
    // An LF inside an entry becomes %0A, so each entry takes one line and the Lines count holds.
    for (const std::string& line : Body) {
        out.append(Escape(line)).append("\n");
    }
    return out;
}

bool StatusMessage::Decode(std::string_view text) {
    StatusMessage result;
    size_t pos = 0;
    std::string_view line;
    std::string_view value;
    bool ok = NextLine(text, pos, line) && line == kMarker;
    ok = ok && HeaderValue(text, pos, "Recipient", value) && Unescape(value, result.Recipient);
    ok = ok && HeaderValue(text, pos, "Subject", value) && Unescape(value, result.Subject);
    if (ok && (ok = HeaderValue(text, pos, "Time", value))) {
        auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), result.Time);
        // Only the encoder's own (shortest) text of the number is accepted.
        ok = ec == std::errc() && ptr == value.data() + value.size() &&
             std::isfinite(result.Time) && FormatDouble(result.Time) == value;
    }
    ok = ok && HeaderValue(text, pos, "Kind", value) && Unescape(value, result.Kind);
    size_t count = 0;
    if (ok && (ok = HeaderValue(text, pos, "Lines", value))) {
        size_t at = 0;
        // Each body line needs at least its LF, so a count above the text's length cannot be true.
        // Comparing with to_string refuses leading zeros such as "03".
        ok = ReadNumber(value, at, count) && at == value.size() && count <= text.size() &&
             std::to_string(count) == value;
    }
    ok = ok && NextLine(text, pos, line) && line.empty();
    for (size_t i = 0; ok && i < count; ++i) {
        std::string body_line;
        ok = NextLine(text, pos, line) && Unescape(line, body_line);
        if (ok) {
            result.Body.push_back(std::move(body_line));
        }
    }
    if (!ok || pos != text.size()) {
        Clear();
        return false;
    }
    *this = std::move(result);
    return true;
}

}  // namespace korvane
