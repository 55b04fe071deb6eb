/*
 * Ties an IpServer, an optional web configuration and a source of facts into one HTTP listener. A
 * request goes from the server's callback to Serve, which refreshes the configuration and has the
 * password checked, and then to Answer, which sends the reply. The listener's callbacks share one
 * State, whose member order fixes the order of teardown. The constructor wires the callbacks
 * before it starts the server, and leaves the server null when the web configuration does not
 * load. MetricsEndpoint supplies the facts and the log from the manager and the program.
 */
#include "metrics/MetricsEndpoint.h"

#include <QObject>
#include <cstdio>

#include "core/ipserver/IpServer.h"
#include "core/ipserver/WebConfig.h"
#include "installation/WormUtils.h"
#include "metrics/HttpExchange.h"

namespace korvane::metrics {

// Builds a "key=value" line so that the value is read by the same rules as other booleans of an
// ini file. The default of 0 makes a missing key read as off.
bool Enabled(const IniFile& settingsFile) {
    return IniFile::BooleanFromIniString(std::string(kEnabledKey) + "=" +
                                         settingsFile.GetProfileString(kSection, kEnabledKey, 0));
}

IpServerSettings Defaults() {
    IpServerSettings settings;
    settings.port = kMetricsDefaultPort;
    return settings;
}

namespace {

// Busy leaves the switch and shares the final return, so a value outside the enumeration would
// also be answered as busy, never as allowed.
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

// Lives on the heap behind m_state, so the references and this pointers captured by the callbacks
// stay valid until the listener is destroyed.
struct MetricsListener::State {
    LogHandler log;
    LogHandler problem;
    std::function<Facts()> facts;
    // What the web configuration asks of the listener; null without one.
    std::unique_ptr<WebSecurityWatch> watch;
    // Receives the verdicts of password checks on the event loop; it goes
    // after the checks (declared before them), and what it still had
    // queued goes with it.
    QObject loop;
    // Null without a web configuration; Serve then answers without a password check. It is set
    // before the server exists, so Refresh may use it whenever watch is set.
    std::unique_ptr<BasicAuth> auth;
    // Goes first, with its connections.
    std::unique_ptr<IpServer> server;

    void Tell(const std::string& line, bool onStandardError) const {
        log(line);
        if (onStandardError && problem) {
            problem(line);
        }
    }

    // A web configuration changed on disk is taken: its users at once, its
    // TLS by the connections made from now on; the kept ones end after
    // their answer, so that none goes on under what was replaced.
    void Refresh() {
        if (watch && watch->Refresh()) {
            auth->SetUsers(watch->Current().config.users);
            server->EndKeptConnections();
        }
    }

    // Installed only when watch exists, hence no null test. The refresh comes first so that a
    // connection made after a change on disk already gets the new certificate, or plain HTTP if
    // TLS was removed.
    std::unique_ptr<ClientStream> Accept(int fd) {
        Refresh();
        const std::shared_ptr<TlsServer>& tls = watch->Current().tls;
        return tls ? tls->Accept(fd) : MakeSocketStream(fd);
    }

    // The certificate's expiry is added here because the facts callback knows nothing of the web
    // configuration.
    Facts Collect() const {
        Facts collected = facts();
        if (watch && watch->Current().tls) {
            collected.webTlsCertificateNotAfter = watch->Current().tls->NotAfter();
        }
        return collected;
    }

    void Answer(int32_t connection, const HttpRequest& request, Access access) {
        // Decided once and passed both to the reply's text and to the server, so that what the
        // client is told agrees with what happens to the connection.
        const bool keep = request.keepAlive && server->MayKeepOpen(connection);
        server->SendReply(connection,
                          AnswerHttpRequest(
                              request, [this] { return Collect(); }, access, keep),
                          keep);
    }

    void Serve(int32_t connection, const std::vector<std::string>& lines) {
        Refresh();
        const HttpRequest request = ParseHttpRequest(lines);
        // A request that did not parse goes on with its own error status, and no hash is spent on
        // it.
        if (!auth || !auth->Required() || request.status != 200) {
            Answer(connection, request, Access::Allowed);
            return;
        }
        // The hash runs on a worker thread: a slow one delays this answer,
        // never the loop that supervises the modules.
        const int32_t id = connection;
        HttpRequest later = request;
        later.authorization.reset();  // the password is not kept while its hash runs
        QObject* target = &loop;
        // Either a verdict comes back at once and is answered below, or the result is empty and
        // the callback answers later; one request must not get both.
        const std::optional<BasicAuth::Verdict> now =
            auth->Check(request.authorization, [this, target, id, later](BasicAuth::Verdict v) {
                // The callback may run on a worker thread, while Answer uses the server and the
                // watch. Queuing on the loop object moves the call to the thread that object
                // belongs to.
                QMetaObject::invokeMethod(
                    target, [this, id, later, v] { Answer(id, later, AccessOf(v)); },
                    Qt::QueuedConnection);
            });
        if (now) {
            Answer(connection, request, AccessOf(*now));
        }
    }
};

MetricsListener::MetricsListener(LogHandler log, std::function<Facts()> facts, Options options)
    : m_state(std::make_unique<State>()) {
    State& state = *m_state;
    state.log = std::move(log);
    state.problem = std::move(options.problem);
    state.facts = std::move(facts);
    IpServer::Role role;
    role.name = "Metrics";
    role.defaults = Defaults();
    role.keepAliveSeconds = options.keepAliveSeconds;
    role.maxRequestsPerConnection = options.maxRequestsPerConnection;
    if (!options.webConfigPath.empty()) {
        state.watch = std::make_unique<WebSecurityWatch>(
            options.webConfigPath, [&state](const std::string& line, bool problem) {
                state.Tell("Metrics server: " + line, problem);
            });
        std::vector<std::string> problems;
        // Returning here leaves server null, which Port and ClientCount report as 0.
        if (!state.watch->Load(problems)) {
            // A listener that was meant to be closed to strangers is not
            // opened without its protection.
            for (const std::string& problem : problems) {
                state.Tell("[Metrics] " + problem, true);
            }
            state.log("Metrics server not started: its web configuration has problems");
            if (state.problem) {
                state.problem("the metrics server is not started");
            }
            return;
        }
        state.auth = std::make_unique<BasicAuth>(state.watch->Current().config.users);
        // Without a web configuration role.streams stays unset and Accept is not used.
        role.streams = [&state](int fd) { return state.Accept(fd); };
        state.log("Metrics server: " + Describe(state.watch->Current()));
    }
    state.server = std::make_unique<IpServer>(state.log, std::move(role));
    // Both handlers are registered before StartServer, so that a failure to listen is reported and
    // no request arrives without a handler.
    state.server->OnListenProblem([&state](const std::string& line) {
        if (state.problem) {
            state.problem("problem: " + line);
        }
    });
    state.server->OnRequestReceived(
        [&state](int32_t& connection, const std::string&, std::vector<std::string>& lines) {
            state.Serve(connection, lines);
        });
    state.server->StartServer(options.settingsFile, kSection);
}

// Defined here because destroying the unique_ptr needs the complete State, which the header only
// declares.
MetricsListener::~MetricsListener() = default;

uint16_t MetricsListener::Port() const {
    return m_state->server ? m_state->server->ServerPort() : 0;
}

std::size_t MetricsListener::ClientCount() const {
    return m_state->server ? m_state->server->ClientCount() : 0;
}

// The callbacks keep references to the manager, the program and its clock, so all three must
// outlive the endpoint; identity is copied.
MetricsEndpoint::MetricsEndpoint(const Manager& manager, ProgramValues& program,
                                 Identity identity) {
    auto log = [&program](const std::string& line) {
        program.Logger.WriteLogMessage(5, program.ProgramName, -1, line);
    };
    MetricsListener::Options options;
    options.settingsFile = program.SettingsFile;
    // An empty setting leaves webConfigPath empty, which the listener takes as no web
    // configuration.
    if (const std::string setting = WebConfigSetting(program.Settings); !setting.empty()) {
        options.webConfigPath = WebConfigPath(setting, program.ParamsDir);
    }
    options.problem = [](const std::string& line) {
        std::fprintf(stderr, "korvane: %s\n", line.c_str());
    };
    const Clock& clock = program.clock;
    m_listener = std::make_unique<MetricsListener>(
        log, [&manager, &clock, identity] { return CollectFacts(manager, clock, identity); },
        std::move(options));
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
