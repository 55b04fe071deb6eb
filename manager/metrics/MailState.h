// What kv-statusmailer tells Korvane about its backlog: the file "state" in
// its spool folder, written by the mailer through a temporary file renamed
// over it (so a reader sees the old or the new text, never half) and read by
// Korvane's metrics at each scrape. One "key value" line per fact:
//
//   updated 1798000000.25        when the mailer wrote it (seconds since 1970)
//   pid 4242
//   waiting 3                    messages taken and not yet delivered
//   oldest 1797999100            when the oldest of them was taken (absent at 0)
//   spool_error cannot spool: …  present while a message cannot be spooled
//                                or a delivered one cannot be removed
//   last_error_time 1797999950
//   last_error delivery of … failed (Couldn't connect to server)
//
// Unknown keys are skipped, so that either side may grow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::metrics {

struct MailState {
    double updatedSeconds = 0;
    long pid = 0;
    uint64_t waiting = 0;
    std::optional<double> oldestSeconds;
    std::string spoolError;  // empty while the spool works
    std::optional<double> lastErrorSeconds;
    std::string lastError;
};

// The file's name in the spool folder, and the most of it that is read.
inline constexpr const char* kMailStateFile = "state";
inline constexpr std::size_t kLargestMailState = 16384;

// The text of the file; line breaks inside the texts become blanks.
std::string MailStateText(const MailState& state);

// Reads the text back; false, with the reason, when it lacks "updated" or
// "waiting" (a file of something else, or cut short).
bool ParseMailState(std::string_view text, MailState& state, std::string& error);

}  // namespace korvane::metrics
