/*
 * Collects what the ring side and the delivery side report and turns it, with the spool's own
 * list, into the state text on disk. The reports only store strings under m_mutex; nothing reaches
 * the file until Publish asks Now for a snapshot and decides whether it is worth writing. The
 * fields that remember the last write are used by Publish alone and without the lock, so calls to
 * Publish must not overlap.
 */
#include "Backlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace statusmailer {

void Backlog::Failed(const std::string& error, double when) {
    std::lock_guard lock(m_mutex);
    m_lastError = error;
    m_lastErrorTime = when;
}

void Backlog::CannotSpool(const std::string& reason) {
    std::lock_guard lock(m_mutex);
    m_spoolError = reason;
}

void Backlog::CannotFinish(const std::string& reason) {
    std::lock_guard lock(m_mutex);
    m_finishError = reason;
}

korvane::metrics::MailState Backlog::Now(double now, std::optional<double> heldSince) const {
    korvane::metrics::MailState state;
    state.updatedSeconds = now;
    state.pid = static_cast<long>(getpid());
    const std::vector<std::string> pending = m_spool.Pending();
    // A held message has no spool file yet, so it is added here: three pending files and one held
    // give 4.
    state.waiting = pending.size() + (heldSince ? 1 : 0);
    // A spooled message's file is written once, when it is taken.
    struct stat st {};
    if (!pending.empty() && stat(pending.front().c_str(), &st) == 0) {
        state.oldestSeconds =
            static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    }
    if (heldSince) {
        // The earlier time wins; with no spooled file to date, the held message's time stands
        // alone.
        state.oldestSeconds = std::min(state.oldestSeconds.value_or(*heldSince), *heldSince);
    }
    // Taken only now, so that reporting threads do not wait while the spool is listed.
    std::lock_guard lock(m_mutex);
    if (!m_spoolError.empty()) {
        state.spoolError = "cannot spool: " + m_spoolError;
    } else if (!m_finishError.empty()) {
        state.spoolError = "cannot remove delivered messages: " + m_finishError;
    }
    state.lastError = m_lastError;
    state.lastErrorSeconds = m_lastErrorTime;
    return state;
}

bool Backlog::Publish(double now, double every, std::optional<double> heldSince,
                      std::string& error) {
    korvane::metrics::MailState state = Now(now, heldSince);
    const std::string text = korvane::metrics::MailStateText(state);
    // With the time zeroed, two texts differ only when the state itself does.
    state.updatedSeconds = 0;
    const std::string timeless = korvane::metrics::MailStateText(state);
    // With `every` 5 and a write at 100, a changed state at 103 is written at once, an unchanged
    // one at 105; after a failure even a change waits until 105.
    if (now < m_writtenAt + every && (timeless == m_written || !m_writeError.empty())) {
        return true;
    }
    // Through a new file renamed over the old one: the reader sees one whole
    // text, and a link planted at either name is replaced, never followed.
    const std::string path = m_spool.Dir() + "/" + korvane::metrics::kMailStateFile;
    const std::string temp = path + ".tmp";
    std::string why;
    // A leftover from an interrupted run would make O_EXCL fail.
    unlink(temp.c_str());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = "cannot create " + temp + ": " + std::strerror(errno);
    } else {
        const ssize_t n = write(fd, text.data(), text.size());
        // A short write sets no errno, so a full disk is assumed.
        const int err = n < 0 ? errno : ENOSPC;
        // close stands first so that it runs whatever write returned.
        if (close(fd) != 0 || n != static_cast<ssize_t>(text.size())) {
            why = "cannot write " + temp + ": " + std::strerror(err);
        } else if (rename(temp.c_str(), path.c_str()) != 0) {
            why = "cannot rename " + temp + " to " + path + ": " + std::strerror(errno);
        }
    }
    if (!why.empty()) {
        unlink(temp.c_str());
        const bool fresh = why != m_writeError;
        m_writeError = why;
        m_writtenAt = now;  // tried again after `every`
        // The same reason again returns true, so the caller logs it once.
        if (fresh) {
            error = why;
            return false;
        }
        return true;
    }
    m_writeError.clear();
    m_written = timeless;
    m_writtenAt = now;
    return true;
}

}  // namespace statusmailer
