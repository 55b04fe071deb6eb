// The mailer's backlog as Korvane sees it: the state file in the spool
// folder (metrics/MailState.h), rewritten whenever what it says changes and
// at least every few seconds, so that its "updated" time shows the mailer
// alive. Both the ring side and the delivery side report into it.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "Spool.h"
#include "metrics/MailState.h"

namespace statusmailer {

class Backlog {
  public:
    // The state goes to <spool folder>/state.
    explicit Backlog(const Spool& spool) : m_spool(spool) {}

    // The last delivery failure, with its time (seconds since 1970).
    void Failed(const std::string& error, double when);
    // Why the ring side cannot spool a message; empty once it can again.
    void CannotSpool(const std::string& reason);
    // Why delivered messages cannot be removed; empty once they can.
    void CannotFinish(const std::string& reason);

    // Writes the state when it changed or `every` seconds passed (after a
    // failure: only when `every` seconds passed); times are seconds since
    // 1970. heldSince tells of a message taken from the ring and not yet
    // spooled. False, with the reason, when the file cannot be written for
    // a reason not told before.
    bool Publish(double now, double every, std::optional<double> heldSince, std::string& error);

    // The state as it would be written now.
    korvane::metrics::MailState Now(double now, std::optional<double> heldSince) const;

  private:
    const Spool& m_spool;
    mutable std::mutex m_mutex;
    std::string m_lastError;
    std::optional<double> m_lastErrorTime;
    std::string m_spoolError;
    std::string m_finishError;
    std::string m_written;  // the text last written, without its time
    double m_writtenAt = 0;
    std::string m_writeError;
};

}  // namespace statusmailer
