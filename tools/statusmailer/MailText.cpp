/*
 * Builds the text of a mail or a page from a status message, and splits a recipient field into
 * addresses. ComposeMail writes the headers, with HeaderValue choosing between folded plain words
 * and encoded ones, and sends the body as it is or, when a line is too long, as quoted-printable.
 * Subject, kind and body pass through Flatten first, so a control character in them cannot start a
 * new line of the mail. The functions keep no state between calls and only return strings; sending
 * is left to the caller.
 */
#include "MailText.h"

#include <openssl/evp.h>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "foundations/DateTime.h"
#include "foundations/Utf8Text.h"
#include "foundations/dtkBasicUtilities.h"

namespace statusmailer {

// Alias names are looked up in upper case, so the keys of `aliases` must be upper case too. An
// alias is replaced by its members just once: a member that is itself an alias name stays as it
// is. Duplicates are kept here.
std::vector<std::string> ResolveRecipients(const std::string& field, const Aliases& aliases) {
    std::vector<std::string> out;
    size_t start = 0;
    // The comparison includes the end, so "a," makes a last pass over an empty entry, which is
    // dropped like any other blank one.
    while (start <= field.size()) {
        size_t comma = field.find(',', start);
        if (comma == std::string::npos) {
            comma = field.size();
        }
        std::string entry(
            korvane::TrimBlanks(std::string_view(field).substr(start, comma - start)));
        if (!entry.empty()) {
            auto alias = aliases.find(korvane::ToUpperAscii(entry));
            if (alias == aliases.end()) {
                out.push_back(entry);
            } else {
                out.insert(out.end(), alias->second.begin(), alias->second.end());
            }
        }
        start = comma + 1;
    }
    return out;
}

// SendMail puts the address between angle brackets, so blanks, control characters and brackets
// inside it would spoil the command. Bytes above 0x7F pass, which needs the unsigned type in the
// loop.
bool UsableAddress(const std::string& address) {
    if (address.empty()) {
        return false;
    }
    for (unsigned char c : address) {
        if (c <= ' ' || c == 0x7F || c == '<' || c == '>') {
            return false;
        }
    }
    return true;
}

std::string MailDate(double platformDays) {
    // Mail dates use English names whatever the locale, hence tables in place of strftime.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const double epoch = korvane::DateTime::FromDays(platformDays).ToEpochSeconds();
    const time_t seconds = static_cast<time_t>(std::llround(epoch));
    struct tm local {};
    localtime_r(&seconds, &local);
    // Minutes east of UTC. The sign is printed apart from the digits: -12600 seconds give -210,
    // written as "-0330".
    const long offset = local.tm_gmtoff / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                  kDays[local.tm_wday], local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900,
                  local.tm_hour, local.tm_min, local.tm_sec, offset < 0 ? '-' : '+',
                  std::labs(offset) / 60, std::labs(offset) % 60);
    return text;
}

namespace {

// Control characters (the tab too, where keepTab is false) become blanks.
std::string Flatten(std::string_view text, bool keepTab) {
    std::string out;
    for (unsigned char c : text) {
        const bool control = (c < 0x20 && !(keepTab && c == '\t')) || c == 0x7F;
        out += control ? ' ' : static_cast<char>(c);
    }
    return out;
}

constexpr size_t kFoldAt = 78;        // the line length RFC 5322 recommends
constexpr size_t kLongestLine = 998;  // the most it allows, without CR LF

// RFC 2047 words on lines of their own, each line within 78 characters and
// no character split; `used` is what the header name takes of the first line.
std::string EncodedWords(const std::string& text, size_t used) {
    std::string out;
    for (size_t start = 0; start < text.size();) {
        size_t end = start;
        // For a Subject, `used` is 9, so the first line has room for 57 base64 characters. Whole
        // groups of four make that 56, or 42 bytes of text; later lines, with their one leading
        // blank, hold 48 bytes.
        const size_t room = kFoldAt - (start == 0 ? used : 1) - 12;  // 12: =?UTF-8?B? ?=
        while (end < text.size()) {
            // At least one byte is taken even if the sequence length comes back as 0, so the loop
            // moves on.
            const size_t n = std::max<size_t>(1, korvane::Utf8SequenceLength(text, end));
            if (end + n - start > room / 4 * 3) {
                break;
            }
            end += n;
        }
        const std::string_view chunk = std::string_view(text).substr(start, end - start);
        out += (out.empty() ? "" : "\r\n ") + std::string("=?UTF-8?B?");
        // The extra byte takes the NUL that EVP_EncodeBlock writes; its return value does not
        // count it.
        std::string base64(4 * ((chunk.size() + 2) / 3) + 1, '\0');
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                      reinterpret_cast<const unsigned char*>(chunk.data()),
                                      static_cast<int>(chunk.size()));
        out.append(base64, 0, static_cast<size_t>(n));
        out += "?=";
        start = end;
    }
    return out;
}

// Plain words folded before a blank wherever a line would pass 78
// characters; `used` is what the header name takes of the first line.
std::string FoldAtBlanks(const std::string& text, size_t used) {
    std::string out;
    size_t line = used;
    size_t start = 0;
    while (start < text.size()) {
        // Searching from start + 1 leaves each blank at the front of the word after it: "ab cd"
        // splits into "ab" and " cd". A fold put before such a word therefore yields a
        // continuation line that begins with the blank it needs.
        size_t blank = text.find(' ', start + 1);
        blank = blank == std::string::npos ? text.size() : blank;
        const std::string_view word = std::string_view(text).substr(start, blank - start);
        if (line + word.size() > kFoldAt && !out.empty() && word.starts_with(' ')) {
            out += "\r\n";
            line = 0;
        }
        out += word;
        line += word.size();
        start = blank;
    }
    return out;
}

// Quoted-printable (RFC 2045) of CR LF-ended lines: at most 76 characters a
// line, soft line breaks where a line is longer.
std::string QuotedPrintable(const std::string& body) {
    std::string out;
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find("\r\n", start);
        end = end == std::string::npos ? body.size() : end;
        size_t line = 0;
        for (size_t i = start; i < end; ++i) {
            const unsigned char c = static_cast<unsigned char>(body[i]);
            const bool last = i + 1 == end;
            std::string piece;
            // A blank or tab at the end of a line is encoded, since mail servers may strip it
            // there.
            if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last)) {
                piece = static_cast<char>(c);
            } else {
                char hex[4];
                std::snprintf(hex, sizeof hex, "=%02X", c);
                piece = hex;
            }
            // 75 leaves a place for the "=" of the soft break. A piece such as "=E9" is tested as
            // a whole, so it is never cut in two.
            if (line + piece.size() > 75) {
                out += "=\r\n";
                line = 0;
            }
            out += piece;
            line += piece.size();
        }
        out += "\r\n";
        start = end + 2;
    }
    return out;
}

}  // namespace

// `nameLength` is the header name without its colon; the 2 added below stands for the colon and
// blank. The result may hold folds but has no closing CR LF.
std::string HeaderValue(const std::string& text, size_t nameLength) {
    const std::string plain = korvane::Utf8FromLatin1(Flatten(text, false));
    bool wide = false;
    size_t longestWord = 0;
    size_t word = 0;
    for (unsigned char c : plain) {
        wide = wide || c > 0x7F;
        word = c == ' ' ? 0 : word + 1;
        longestWord = std::max(longestWord, word);
    }
    // A word too long for a line of its own is encoded too, so that it can
    // be split; "=?" could be taken for the start of an encoded word.
    if (!wide && longestWord + 1 < kFoldAt && plain.find("=?") == std::string::npos) {
        return FoldAtBlanks(plain, nameLength + 2);
    }
    return EncodedWords(plain, nameLength + 2);
}

std::string ComposeMail(const korvane::StatusMessage& message, const Envelope& envelope) {
    std::string text;
    auto header = [&](const std::string& name, const std::string& value) {
        text += name + ": " + value + "\r\n";
    };
    header("Date", MailDate(message.Time));
    header("From", envelope.from);
    std::string to;
    // Counts the characters on the current line, starting with "To: ". A break goes after the
    // comma, and the blank added next marks the continuation.
    size_t line = 4;
    for (const std::string& address : envelope.to) {
        if (!to.empty()) {
            to += ",";
            ++line;
            if (line + address.size() + 1 > kFoldAt) {
                to += "\r\n";
                line = 0;
            }
            to += " ";
            ++line;
        }
        to += address;
        line += address.size();
    }
    header("To", to);
    header("Subject", HeaderValue(message.Subject, 7));
    header("Message-ID", "<" + envelope.messageId + ">");
    header("MIME-Version", "1.0");
    header("Content-Type", "text/plain; charset=UTF-8");
    // A body line may hold a line break of its own (it travelled escaped).
    std::string body;
    bool longLine = false;
    for (const std::string& bodyLine : message.Body) {
        size_t start = 0;
        // Splitting comes before Flatten, which would turn the line feeds into blanks. "a\r\nb"
        // gives two lines, and an empty entry gives one empty line.
        for (;;) {
            size_t lf = bodyLine.find('\n', start);
            std::string_view part =
                std::string_view(bodyLine).substr(start, lf == std::string::npos ? lf : lf - start);
            if (!part.empty() && part.back() == '\r') {
                part.remove_suffix(1);
            }
            const std::string converted = korvane::Utf8FromLatin1(Flatten(part, true));
            // Measured after the conversion, because those are the bytes that are sent. One line
            // over the limit switches the whole body to quoted-printable.
            longLine = longLine || converted.size() > kLongestLine;
            body += converted + "\r\n";
            if (lf == std::string::npos) {
                break;
            }
            start = lf + 1;
        }
    }
    // Written only now, since the choice depends on the finished body.
    header("Content-Transfer-Encoding", longLine ? "quoted-printable" : "8bit");
    header("X-Korvane-Kind", HeaderValue(message.Kind, 14));
    return text + "\r\n" + (longLine ? QuotedPrintable(body) : body);
}

// The backslash is doubled so that the output stays unambiguous: a line feed becomes \x0A, while
// those four characters in the text become \\x0A.
std::string EscapedForLog(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Joins everything into one line: the subject "Down" with body lines "a" and "b" gives "Down / a /
// b". The bytes are not converted to UTF-8 as they are for a mail.
std::string PageText(const korvane::StatusMessage& message) {
    std::string text = Flatten(message.Subject, false);
    for (const std::string& line : message.Body) {
        text += " / " + Flatten(line, false);
    }
    return text;
}

}  // namespace statusmailer
