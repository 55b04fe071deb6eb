/*
 * Writes a mailer's state as "key value" lines and reads such lines back. MailStateText leaves out
 * the facts that are absent, and ParseMailState leaves their fields at the defaults, so absence
 * survives the round trip. The two must agree on the keys and on one line per fact.
 */
#include "metrics/MailState.h"

#include <charconv>
#include <cstdio>

namespace korvane::metrics {

namespace {

// A line feed inside an error text would begin a new line, which the parser could take for another
// key, such as "waiting 0".
std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

// Three decimals keep milliseconds: 1798000000.25 becomes "1798000000.250".
std::string Seconds(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// The whole text must be the number: "3 " and "3x" fail, and so does an empty text.
template <typename Number>
bool ReadNumber(std::string_view text, Number& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string MailStateText(const MailState& state) {
    std::string out = "updated " + Seconds(state.updatedSeconds) + "\n";
    out += "pid " + std::to_string(state.pid) + "\n";
    out += "waiting " + std::to_string(state.waiting) + "\n";
    if (state.oldestSeconds) {
        out += "oldest " + Seconds(*state.oldestSeconds) + "\n";
    }
    if (!state.spoolError.empty()) {
        out += "spool_error " + OneLine(state.spoolError) + "\n";
    }
    if (state.lastErrorSeconds) {
        out += "last_error_time " + Seconds(*state.lastErrorSeconds) + "\n";
        out += "last_error " + OneLine(state.lastError) + "\n";
    }
    return out;
}

bool ParseMailState(std::string_view text, MailState& state, std::string& error) {
    // Clears what the caller's object held, so that a key missing from the text does not keep an
    // old value.
    state = {};
    bool updated = false;
    bool waiting = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // A last line without its line feed is cut short: not read.
        if (end == std::string_view::npos) {
            // A cut "waiting 3" might have been "waiting 30".
            break;
        }
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        const std::size_t blank = line.find(' ');
        const std::string_view key = line.substr(0, blank);
        const std::string_view value =
            blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
        double seconds = 0;
        if (key == "updated") {
            // If a key is repeated, its last line decides, also on whether the required value
            // counts as read.
            updated = ReadNumber(value, state.updatedSeconds);
        } else if (key == "pid") {
            ReadNumber(value, state.pid);
        } else if (key == "waiting") {
            // Without a number here the whole text is refused at the end, while an unreadable pid
            // is passed over.
            waiting = ReadNumber(value, state.waiting);
        } else if (key == "oldest" && ReadNumber(value, seconds)) {
            state.oldestSeconds = seconds;
        } else if (key == "spool_error") {
            // The value runs from the first blank to the end of the line, so the blanks within the
            // message are kept.
            state.spoolError = value;
        } else if (key == "last_error_time" && ReadNumber(value, seconds)) {
            state.lastErrorSeconds = seconds;
        } else if (key == "last_error") {
            state.lastError = value;
        }
    }
    if (!updated || !waiting) {
        error = "not a mailer's state (no \"updated\" and \"waiting\" lines)";
        return false;
    }
    return true;
}

}  // namespace korvane::metrics
