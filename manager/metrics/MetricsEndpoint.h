// The optional metrics listener: GET /metrics and GET /status.json over HTTP,
// served on the event loop by the same connection handling, address rules
// and limits as the remote status server, from its own settings section.
// Connections are kept alive between requests. Passwords are checked on
// worker threads; their verdicts come back to the loop, which answers then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/ipserver/IpServerSettings.h"
#include "foundations/IniFile.h"
#include "metrics/Facts.h"

namespace korvane {
struct ProgramValues;
}  // namespace korvane

namespace korvane::metrics {

// [Metrics]: Enabled=True switches the listener on (off when missing); Port
// (default 16071), BindAddress, AllowedClients, MaxClients, MaxRequestBytes
// and IdleSeconds as in [IpServer]; WebConfigFile names a web configuration
// file (TLS, basic authentication; absolute, or in the parameter folder).
inline constexpr const char* kSection = "Metrics";
// The keys of [Metrics] besides the listener's own (IpServerSettingsKeys): this one and
// kWebConfigFileKey.
inline constexpr std::string_view kEnabledKey = "Enabled";
bool Enabled(const IniFile& settingsFile);
IpServerSettings Defaults();

// How long a kept-alive connection waits for its next request: a scraper
// every minute finds its connection open even after a missed scrape (its own
// client keeps idle connections for minutes, and asks again on a new one
// when the listener closed first). And the requests one connection may make.
inline constexpr int kKeepAliveSeconds = 150;
inline constexpr int kMaxRequestsPerConnection = 1000;

// The listener on facts of its own: what MetricsEndpoint runs on the
// manager's, and what tests and benchmarks start.
class MetricsListener {
  public:
    using LogHandler = std::function<void(const std::string&)>;
    struct Options {
        std::string settingsFile;   // its [Metrics] section is read
        std::string webConfigPath;  // "": no web configuration
        // Also receives what is told on standard error: the problems that
        // keep the listener off, a changed web configuration refused.
        LogHandler problem;
        int keepAliveSeconds = kKeepAliveSeconds;
        int maxRequestsPerConnection = kMaxRequestsPerConnection;
    };
    // Listens at once unless the web configuration has problems.
    MetricsListener(LogHandler log, std::function<Facts()> facts, Options options);
    ~MetricsListener();
    MetricsListener(const MetricsListener&) = delete;
    MetricsListener& operator=(const MetricsListener&) = delete;

    // The port listened on, 0 when not listening.
    uint16_t Port() const;
    // Connections open now, kept ones included.
    std::size_t ClientCount() const;

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

class MetricsEndpoint {
  public:
    // Listens at once; what it has to say goes to the program's log.
    MetricsEndpoint(const Manager& manager, ProgramValues& program, Identity identity);
    ~MetricsEndpoint();
    MetricsEndpoint(const MetricsEndpoint&) = delete;
    MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

  private:
    std::unique_ptr<MetricsListener> m_listener;
};

// The listener when the settings switch it on, otherwise null.
std::unique_ptr<MetricsEndpoint> StartMetricsEndpoint(const Manager& manager,
                                                      ProgramValues& program, double startTime);

}  // namespace korvane::metrics
