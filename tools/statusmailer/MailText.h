// From a status message to the text of an e-mail: the recipient list after
// the aliases, the header lines and the body, with CR LF line ends.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ringaccess/Messages.h"

namespace statusmailer {

// Alias names (upper case) and the recipients each stands for.
using Aliases = std::map<std::string, std::vector<std::string>>;

// The recipients of a message's Recipient field: its comma-separated
// entries, each alias replaced by its members (aliases are not nested).
std::vector<std::string> ResolveRecipients(const std::string& field, const Aliases& aliases);

// An address that can go into an SMTP envelope: not empty, no blank,
// control character, "<" or ">".
bool UsableAddress(const std::string& address);

// "Sat, 20 Dec 2025 14:30:00 +0100" for the instant a platform date names.
std::string MailDate(double platformDays);

// A header value: line breaks and other control characters become blanks,
// text that is not UTF-8 is converted from Latin-1; a value with bytes above
// 127, or with a word too long for one line, is written as RFC 2047 words in
// UTF-8. The value is folded (CR LF and a blank) so that no line passes 78
// characters; nameLength is what "Name" takes of the first line.
std::string HeaderValue(const std::string& text, size_t nameLength = 0);

struct Envelope {
    std::string from;
    std::vector<std::string> to;
    std::string messageId;  // without the angle brackets
};

// The mail: folded header lines; the body lines converted to UTF-8 and sent
// 8bit, or quoted-printable when a line is longer than 998 bytes.
std::string ComposeMail(const korvane::StatusMessage& message, const Envelope& envelope);

// Text for one log line: control characters as \xNN (tab and line breaks
// too), the backslash doubled.
std::string EscapedForLog(std::string_view text);

// The text of a page: the subject, then the body lines, joined by " / ".
std::string PageText(const korvane::StatusMessage& message);

}  // namespace statusmailer
