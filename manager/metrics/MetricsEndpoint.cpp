#include "metrics/MetricsEndpoint.h"

#include <QObject>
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
    // Receives the verdicts of password checks on the event loop; it goes
    // after the checks (declared before them), and what it still had
    // queued goes with it.
    QObject loop;
    std::unique_ptr<BasicAuth> auth;
};

namespace {

Access AccessOf(BasicAuth::Verdict verdict) {
    switch (verdict) {
        case BasicAuth::Verdict::Allowed:
            return Access::Allowed;
        case BasicAuth::Verdict::Refused:
            return Access::Refused;
        case BasicAuth::Verdict::Busy:
            break;
    }
    return Access::Busy;
}

}  // namespace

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
    auto answer = [&server, &manager, &clock, identity](int32_t connection,
                                                        const HttpRequest& request, Access access) {
        server.SendReply(
            connection,
            AnswerHttpRequest(
                request, [&] { return CollectFacts(manager, clock, identity); }, access));
    };
    BasicAuth* auth =
        m_security->auth && m_security->auth->Required() ? m_security->auth.get() : nullptr;
    QObject* loop = &m_security->loop;
    server.OnRequestReceived([answer, auth, loop](int32_t& connection, const std::string&,
                                                  std::vector<std::string>& lines) {
        const HttpRequest request = ParseHttpRequest(lines);
        if (auth == nullptr || request.status != 200) {
            answer(connection, request, Access::Allowed);
            return;
        }
        // The hash runs on a worker thread: a slow one delays this answer,
        // never the loop that supervises the modules.
        const int32_t id = connection;
        HttpRequest later = request;
        later.authorization.reset();  // the password is not kept while its hash runs
        const std::optional<BasicAuth::Verdict> now =
            auth->Check(request.authorization, [answer, loop, id, later](BasicAuth::Verdict v) {
                QMetaObject::invokeMethod(
                    loop, [answer, id, later, v] { answer(id, later, AccessOf(v)); },
                    Qt::QueuedConnection);
            });
        if (now) {
            answer(connection, request, AccessOf(*now));
        }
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
