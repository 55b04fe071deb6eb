// Readiness and watchdog keep-alives for a service manager (systemd's notify
// protocol). Without NOTIFY_SOCKET in the environment every call does nothing.
#pragma once

#include <chrono>
#include <string>

namespace korvane {

class ServiceNotifier {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Reads the watchdog interval the service manager asks for (WATCHDOG_USEC).
    ServiceNotifier();

    // The program runs and waits for the installation (the text says for
    // what): ready for the service manager, with keep-alives from Alive.
    void Waiting(const std::string& status);
    // The program has loaded and supervises the installation.
    void Ready();
    // The main timer ran: a keep-alive when half the watchdog interval has
    // passed since the last one. A stalled main timer sends none, so the
    // service manager restarts a hung program.
    void Alive(TimePoint now);
    // The program is ending in order.
    void Stopping();

    std::chrono::microseconds WatchdogInterval() const { return m_interval; }

  private:
    std::chrono::microseconds m_interval{0};
    TimePoint m_lastKeepAlive{};
    bool m_ready = false;
};

}  // namespace korvane
