#include "metrics/MetricsEndpoint.h"

#include <cstdio>

#include "core/ipserver/IpServer.h"
#include "installation/WormUtils.h"
#include "metrics/HttpExchange.h"

namespace korvane::metrics {

bool Enabled(const IniFile& settingsFile) {
    return IniFile::BooleanFromIniString("Enabled=" +
                                         settingsFile.GetProfileString(kSection, "Enabled", 0));
}

IpServerSettings Defaults() {
    IpServerSettings settings;
    settings.port = kMetricsDefaultPort;
    return settings;
}

MetricsEndpoint::MetricsEndpoint(const Manager& manager, ProgramValues& program,
                                 Identity identity) {
    m_server = std::make_unique<IpServer>(
        [&program](const std::string& line) {
            program.Logger.WriteLogMessage(5, program.ProgramName, -1, line);
        },
        IpServer::Role{"Metrics", Defaults()});
    IpServer& server = *m_server;
    server.OnListenProblem([](const std::string& line) {
        std::fprintf(stderr, "korvane: problem: %s\n", line.c_str());
    });
    const Clock& clock = program.clock;
    server.OnRequestReceived(
        [&server, &manager, &clock, identity](int32_t& connection, const std::string&,
                                              std::vector<std::string>& lines) {
            server.SendReply(connection, AnswerHttpRequest(lines, [&] {
                                 return CollectFacts(manager, clock, identity);
                             }));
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
                                             Identity{KorvaneVersion(), startTime});
}

}  // namespace korvane::metrics
