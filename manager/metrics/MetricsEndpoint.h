// The optional metrics listener: GET /metrics and GET /status.json over HTTP,
// served on the event loop by the same connection handling, address rules
// and limits as the remote status server, from its own settings section.
// Passwords are checked on worker threads; their verdicts come back to the
// loop, which answers then.
#pragma once

#include <memory>
#include <string_view>

#include "core/ipserver/IpServerSettings.h"
#include "foundations/IniFile.h"
#include "metrics/Facts.h"

namespace korvane {
struct ProgramValues;
class IpServer;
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

class MetricsEndpoint {
  public:
    // Listens at once; what it has to say goes to the program's log.
    MetricsEndpoint(const Manager& manager, ProgramValues& program, Identity identity);
    ~MetricsEndpoint();
    MetricsEndpoint(const MetricsEndpoint&) = delete;
    MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

  private:
    struct Security;
    std::unique_ptr<Security> m_security;
    std::unique_ptr<IpServer> m_server;
};

// The listener when the settings switch it on, otherwise null.
std::unique_ptr<MetricsEndpoint> StartMetricsEndpoint(const Manager& manager,
                                                      ProgramValues& program, double startTime);

}  // namespace korvane::metrics
