#include "metrics/MetricsEndpoint.h"

#include <cstdio>

#include "core/ipserver/IpServer.h"
#include "installation/WormUtils.h"
#include "metrics/HttpExchange.h"
#include "metrics/WebConfig.h"

namespace korvane::metrics {

bool Enabled(const IniFile& settingsFile) {
    return IniFile::BooleanFromIniString(std::string(kEnabledKey) + "=" +
                                         settingsFile.GetProfileString(kSection, kEnabledKey, 0));
}

IpServerSettings Defaults() {
    IpServerSettings settings;
    settings.port = kMetricsDefaultPort;
    return settings;
}

// What the web configuration asks of the listener.
struct MetricsEndpoint::Security {
    std::shared_ptr<TlsServer> tls;
    std::unique_ptr<BasicAuth> auth;
};

MetricsEndpoint::MetricsEndpoint(const Manager& manager, ProgramValues& program, Identity identity)
    : m_security(std::make_unique<Security>()) {
    auto log = [&program](const std::string& line) {
        program.Logger.WriteLogMessage(5, program.ProgramName, -1, line);
    };
    IpServer::Role role;
    role.name = "Metrics";
    role.defaults = Defaults();
    const std::string setting = WebConfigSetting(program.Settings);
    if (!setting.empty()) {
        std::vector<std::string> problems;
        WebSecurity loaded = LoadWebSecurity(WebConfigPath(setting, program.ParamsDir), problems);
        const WebConfig& config = loaded.config;
        m_security->tls = std::move(loaded.tls);
        if (!problems.empty()) {
            // A listener that was meant to be closed to strangers is not
            // opened without its protection.
            for (const std::string& problem : problems) {
                std::fprintf(stderr, "korvane: [Metrics] %s\n", problem.c_str());
                log("[Metrics] " + problem);
            }
            log("Metrics server not started: its web configuration has problems");
            std::fprintf(stderr, "korvane: the metrics server is not started\n");
            return;
        }
        m_security->auth = std::make_unique<BasicAuth>(config.users);
        if (m_security->tls) {
            role.streams = [tls = m_security->tls](int fd) { return tls->Accept(fd); };
        }
        log(std::string("Metrics server: ") + (m_security->tls ? "TLS" : "no TLS") + ", " +
            (config.users.empty()
                 ? "no password"
                 : std::to_string(config.users.size()) + " user(s) with password"));
    }
    m_server = std::make_unique<IpServer>(log, std::move(role));
    IpServer& server = *m_server;
    server.OnListenProblem([](const std::string& line) {
        std::fprintf(stderr, "korvane: problem: %s\n", line.c_str());
    });
    const Clock& clock = program.clock;
    Authorizer authorize;
    if (m_security->auth && m_security->auth->Required()) {
        authorize = [auth = m_security->auth.get()](const std::optional<std::string>& value) {
            return auth->Allows(value);
        };
    }
    server.OnRequestReceived(
        [&server, &manager, &clock, identity, authorize](int32_t& connection, const std::string&,
                                                         std::vector<std::string>& lines) {
            server.SendReply(
                connection,
                AnswerHttpRequest(
                    lines, [&] { return CollectFacts(manager, clock, identity); }, authorize));
        });
    server.StartServer(program.SettingsFile, kSection);
}

MetricsEndpoint::~MetricsEndpoint() = default;

std::unique_ptr<MetricsEndpoint> StartMetricsEndpoint(const Manager& manager,
                                                      ProgramValues& program, double startTime) {
    if (!Enabled(program.Settings)) {
        return nullptr;
    }
    return std::make_unique<MetricsEndpoint>(manager, program,
                                             Identity{KorvaneVersion(), HostName(), startTime});
}

}  // namespace korvane::metrics
