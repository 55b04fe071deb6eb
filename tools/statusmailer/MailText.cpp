#include "MailText.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "foundations/DateTime.h"
#include "foundations/dtkBasicUtilities.h"

namespace statusmailer {

std::vector<std::string> ResolveRecipients(const std::string& field, const Aliases& aliases) {
    std::vector<std::string> out;
    size_t start = 0;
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
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const double epoch = korvane::DateTime::FromDays(platformDays).ToEpochSeconds();
    const time_t seconds = static_cast<time_t>(std::llround(epoch));
    struct tm local {};
    localtime_r(&seconds, &local);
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

}  // namespace

std::string HeaderValue(const std::string& text) {
    const std::string plain = Flatten(text, false);
    bool wide = false;
    for (unsigned char c : plain) {
        wide = wide || c > 0x7F;
    }
    if (!wide) {
        return plain;
    }
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out = "=?UTF-8?B?";
    for (size_t i = 0; i < plain.size(); i += 3) {
        uint32_t n = static_cast<unsigned char>(plain[i]) << 16;
        if (i + 1 < plain.size())
            n |= static_cast<unsigned char>(plain[i + 1]) << 8;
        if (i + 2 < plain.size())
            n |= static_cast<unsigned char>(plain[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < plain.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < plain.size() ? kAlphabet[n & 63] : '=';
    }
    return out + "?=";
}

std::string ComposeMail(const korvane::StatusMessage& message, const Envelope& envelope) {
    std::string to;
    for (const std::string& address : envelope.to) {
        to += (to.empty() ? "" : ", ") + address;
    }
    std::string text;
    auto header = [&](const char* name, const std::string& value) {
        text += std::string(name) + ": " + value + "\r\n";
    };
    header("Date", MailDate(message.Time));
    header("From", envelope.from);
    header("To", to);
    header("Subject", HeaderValue(message.Subject));
    header("Message-ID", "<" + envelope.messageId + ">");
    header("MIME-Version", "1.0");
    header("Content-Type", "text/plain; charset=UTF-8");
    header("Content-Transfer-Encoding", "8bit");
    header("X-Korvane-Kind", HeaderValue(message.Kind));
    text += "\r\n";
    // A body line may hold a line break of its own (it travelled escaped).
    for (const std::string& line : message.Body) {
        size_t start = 0;
        for (;;) {
            size_t lf = line.find('\n', start);
            std::string_view part =
                std::string_view(line).substr(start, lf == std::string::npos ? lf : lf - start);
            if (!part.empty() && part.back() == '\r') {
                part.remove_suffix(1);
            }
            text += Flatten(part, true) + "\r\n";
            if (lf == std::string::npos) {
                break;
            }
            start = lf + 1;
        }
    }
    return text;
}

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

std::string PageText(const korvane::StatusMessage& message) {
    std::string text = Flatten(message.Subject, false);
    for (const std::string& line : message.Body) {
        text += " / " + Flatten(line, false);
    }
    return text;
}

}  // namespace statusmailer
