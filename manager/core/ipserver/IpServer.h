// The remote status server over TCP, on the Qt event loop of the thread that
// creates it (a QCoreApplication or QApplication must exist): requests are
// read, and RequestReceived raised, on that thread only. Its sockets are the
// system's own, watched by the loop, so that a client may half-close and
// nothing is buffered beyond the limits. Framing, settings and protection are
// described in docs/remote-status.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/ipserver/ClientStream.h"
#include "core/ipserver/IpServerSettings.h"
#include "core/ipserver/RemoteStatusServer.h"
#include "foundations/Clock.h"

namespace korvane {

class IpServer final : public RemoteStatusServer {
  public:
    // Receives one line for every event an operator may want to know about:
    // listening, refused and dropped clients, bad settings.
    using LogHandler = std::function<void(const std::string&)>;
    // Opens a settings window on that section of the settings file and
    // returns at once; calls closed when the window closes.
    using SettingsWindow = std::function<void(
        const std::string& settingsFile, const std::string& section, std::function<void()> closed)>;

    // The clock times the limit on refusal lines (the system clock when
    // none is given); it must outlive the server.
    explicit IpServer(LogHandler log = {}, const Clock* clock = nullptr);

    // What a server is for: the name that starts its log lines ("<name>
    // server listening on ...", "<name> client ... refused") and the
    // settings used where its section has none.
    struct Role {
        std::string name = "Remote status";
        IpServerSettings defaults;
        // A server that cannot listen tries again after this many seconds,
        // and so on until it listens or its settings change.
        int retrySeconds = 60;
        // Carries each client's bytes (TLS, for one); null: the socket itself.
        ClientStreamFactory streams;
        // Keep-alive: a connection answered with keepOpen (SendReply) waits
        // this many seconds for its next request, then ends; 0: every
        // connection ends after its answer. A kept connection with nothing
        // of its next request yet gives way to a new one when the client
        // limits are reached.
        int keepAliveSeconds = 0;
        // The requests one kept connection may make: the answer to the last
        // ends it.
        int maxRequestsPerConnection = 1000;
    };
    IpServer(LogHandler log, Role role, const Clock* clock = nullptr);
    ~IpServer() override;
    IpServer(const IpServer&) = delete;
    IpServer& operator=(const IpServer&) = delete;

    void StartServer(const std::string& settingsFile, const std::string& section) override;
    void SendReply(int32_t& connection, const std::string& text) override;
    // As SendReply; with keepOpen, where MayKeepOpen allows it, the
    // connection then waits for its next request instead of ending.
    void SendReply(int32_t& connection, const std::string& text, bool keepOpen);
    // Whether the connection may stay open after the answer to its request:
    // the role keeps connections alive, the client has not ended its input,
    // and the connection is under its request limit and not asked to end.
    bool MayKeepOpen(int32_t connection) const;
    // Ends the kept connections waiting for their next request at once, and
    // the others after their answer.
    void EndKeptConnections();
    // Without a settings window (the default) the window closes at once:
    // SettingsClosed is raised from the event loop. When the window closes
    // the section is read again and, if it changed, the server restarts on it.
    void ShowSettings() override;

    void SetSettingsWindow(SettingsWindow window);
    // Receives, besides the log, the line saying the server cannot listen
    // when its settings are applied (at start, or when they change); the
    // lines of the retries go to the log alone.
    void OnListenProblem(LogHandler problem);

    // The port listened on, 0 when not listening.
    uint16_t ServerPort() const;
    // Clients connected now, refused ones not counted.
    std::size_t ClientCount() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The stream of a client's socket as it is, for a factory that chooses
// between it and a layer.
std::unique_ptr<ClientStream> MakeSocketStream(int fd);

}  // namespace korvane
