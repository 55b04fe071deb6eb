/*
 * Tells systemd through sd_notify how far the program has come. Waiting or Ready must come before
 * Alive, because they set the flag and the start time its keep-alives depend on.
 */
#include "ServiceNotifier.h"

#include <systemd/sd-daemon.h>

namespace korvane {

ServiceNotifier::ServiceNotifier() {
    uint64_t usec = 0;
    // 0: the environment is kept, so programs started later see nothing new.
    if (sd_watchdog_enabled(0, &usec) > 0) {
        m_interval = std::chrono::microseconds(usec);
    }
}

void ServiceNotifier::Waiting(const std::string& status) {
    m_ready = true;
    m_lastKeepAlive = std::chrono::steady_clock::now();
    sd_notify(0, ("READY=1\nSTATUS=" + status).c_str());
}

void ServiceNotifier::Ready() {
    m_ready = true;
    m_lastKeepAlive = std::chrono::steady_clock::now();
    sd_notify(0, m_interval.count() > 0 ? "READY=1\nSTATUS=Supervising\nWATCHDOG=1"
                                        : "READY=1\nSTATUS=Supervising");
}

void ServiceNotifier::Alive(TimePoint now) {
    // With an interval of 10 s a keep-alive goes out once 5 s have passed. An interval of zero
    // means no watchdog, so nothing is sent.
    if (!m_ready || m_interval.count() <= 0 || now - m_lastKeepAlive < m_interval / 2) {
        return;
    }
    m_lastKeepAlive = now;
    sd_notify(0, "WATCHDOG=1");
}

void ServiceNotifier::Stopping() {
    sd_notify(0, "STOPPING=1");
}

}  // namespace korvane
