#include "core/ipserver/IpServer.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/ipserver/IpServerSettings.h"
#include "core/ipserver/RequestFramer.h"
#include "foundations/IniFile.h"

namespace korvane {

namespace {

// The most read from a client at a time; Qt buffers no more than this.
constexpr qint64 kReadChunk = 16384;

struct Network {
    QHostAddress address;
    int prefix;
};

// An IPv4 client that reaches an IPv6 socket is seen as its IPv4 address.
QHostAddress Plain(const QHostAddress& address) {
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4) : address;
}

std::string AddressText(const QHostAddress& address, quint16 port) {
    const std::string text = address.toString().toStdString();
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    return (v6 ? "[" + text + "]" : text) + ":" + std::to_string(port);
}

// An address (the whole address) or a network written address/prefix.
std::optional<Network> ParseNetwork(const std::string& text) {
    const QString entry = QString::fromStdString(text);
    if (entry.contains('/')) {
        const auto [address, prefix] = QHostAddress::parseSubnet(entry);
        if (prefix < 0 || address.isNull()) {
            return std::nullopt;
        }
        return Network{address, prefix};
    }
    QHostAddress address;
    if (!address.setAddress(entry)) {
        return std::nullopt;
    }
    address = Plain(address);
    return Network{address, address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128};
}

}  // namespace

struct IpServer::Impl {
    struct Client {
        QTcpSocket* socket;
        QTimer* deadline;
        RequestFramer framer;
        std::string peer;
        bool complete = false;
        bool answered = false;
    };

    Impl(IpServer& owner, LogHandler log, Role role)
        : owner(owner), log(std::move(log)), role(std::move(role)) {
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                Accept(socket);
            }
        });
    }

    // Sockets are children of the server; deleting them first keeps their
    // last signals from reaching a half-destroyed server.
    ~Impl() {
        for (auto& [id, client] : clients) {
            client.socket->disconnect();
            delete client.socket;
        }
        clients.clear();
    }

    std::string ServerName() const { return role.name + " server"; }
    std::string ClientName() const { return role.name + " client"; }

    void Log(const std::string& line) const {
        if (log) {
            log(line);
        }
    }

    IpServerSettings ReadSettings() const {
        IniFile file;
        file.SetFilename(settingsFile);
        std::vector<std::string> problems;
        IpServerSettings read = ReadIpServerSettings(file, section, problems, role.defaults);
        for (const std::string& problem : problems) {
            Log(ServerName() + ": " + problem);
        }
        return read;
    }

    void Apply(const IpServerSettings& wanted) {
        while (!clients.empty()) {
            Close(clients.begin()->first);
        }
        server.close();
        settings = wanted;

        allowed.clear();
        for (const std::string& entry : settings.allowedClients) {
            if (std::optional<Network> network = ParseNetwork(entry)) {
                allowed.push_back(*network);
            } else {
                Log(ServerName() + ": AllowedClients entry " + entry +
                    " is not an address or network; left out");
            }
        }
        if (allowed.empty()) {
            Log(ServerName() + ": no client address is allowed; loopback is used");
            for (const std::string& entry : IpServerSettings().allowedClients) {
                allowed.push_back(*ParseNetwork(entry));
            }
        }

        QHostAddress bind;
        if (!bind.setAddress(QString::fromStdString(settings.bindAddress))) {
            Log(ServerName() + ": BindAddress=" + settings.bindAddress +
                " is not an address; 127.0.0.1 is used");
            bind = QHostAddress(QHostAddress::LocalHost);
        }
        const auto port = static_cast<quint16>(settings.port);
        if (server.listen(bind, port)) {
            Log(ServerName() + " listening on " + AddressText(bind, server.serverPort()));
        } else {
            Log(ServerName() + " cannot listen on " + AddressText(bind, port) + ": " +
                server.errorString().toStdString());
        }
    }

    bool Allowed(const QHostAddress& address) const {
        for (const Network& network : allowed) {
            if (address.isInSubnet(network.address, network.prefix)) {
                return true;
            }
        }
        return false;
    }

    int32_t NextConnection() {
        do {
            lastConnection =
                lastConnection == std::numeric_limits<int32_t>::max() ? 1 : lastConnection + 1;
        } while (clients.count(lastConnection) != 0);
        return lastConnection;
    }

    void Accept(QTcpSocket* socket) {
        const QHostAddress address = Plain(socket->peerAddress());
        const std::string peer = AddressText(address, socket->peerPort());
        std::string refusal;
        if (!Allowed(address)) {
            refusal = "its address is not allowed";
        } else if (clients.size() >= static_cast<std::size_t>(settings.maxClients)) {
            refusal = std::to_string(settings.maxClients) + " clients are connected already";
        }
        if (!refusal.empty()) {
            Log(ClientName() + " " + peer + " refused: " + refusal);
            socket->abort();
            socket->deleteLater();
            return;
        }

        const int32_t id = NextConnection();
        auto* deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        clients.emplace(
            id, Client{socket, deadline,
                       RequestFramer(static_cast<std::size_t>(settings.maxRequestBytes)), peer});
        socket->setReadBufferSize(kReadChunk);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, id] { Read(id); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, id] { Forget(id); });
        QObject::connect(deadline, &QTimer::timeout, socket, [this, id] { Expire(id); });
        deadline->start(std::chrono::seconds(settings.idleSeconds));
        if (socket->bytesAvailable() > 0) {
            Read(id);
        }
    }

    void Read(int32_t id) {
        auto found = clients.find(id);
        if (found == clients.end()) {
            return;
        }
        Client& client = found->second;
        while (client.socket->bytesAvailable() > 0) {
            const QByteArray chunk = client.socket->read(kReadChunk);
            if (client.complete) {
                continue;  // bytes after the request are not looked at
            }
            const auto state =
                client.framer.Feed({chunk.constData(), static_cast<std::size_t>(chunk.size())});
            if (state == RequestFramer::State::TooLarge) {
                Drop(id,
                     "request longer than " + std::to_string(settings.maxRequestBytes) + " bytes");
                return;
            }
            if (state == RequestFramer::State::Complete) {
                client.complete = true;
                std::vector<std::string> lines = client.framer.Lines();
                const std::string peer = client.peer;
                int32_t connection = id;
                // The handler may answer, and so end the client, before it
                // returns: nothing of the client is touched after it.
                owner.RaiseRequestReceived(connection, peer, lines);
                return;
            }
        }
    }

    void Reply(int32_t connection, const std::string& text) {
        auto found = clients.find(connection);
        if (found == clients.end() || !found->second.complete || found->second.answered) {
            Log(ServerName() + ": no request waits on connection " + std::to_string(connection) +
                "; the reply is not sent");
            return;
        }
        found->second.answered = true;
        QTcpSocket* socket = found->second.socket;
        socket->write(text.data(), static_cast<qint64>(text.size()));
        // Closes once the text is written; this may forget the client at once.
        socket->disconnectFromHost();
    }

    void Expire(int32_t id) {
        auto found = clients.find(id);
        if (found == clients.end()) {
            return;
        }
        const std::string limit = std::to_string(settings.idleSeconds) + " s";
        if (!found->second.complete) {
            Drop(id, "no complete request within " + limit);
        } else if (found->second.answered) {
            Drop(id, "the answer was not taken within " + limit);
        } else {
            Close(id);  // a request the owner chose not to answer
        }
    }

    void Drop(int32_t id, const std::string& reason) {
        Log(ClientName() + " " + clients.at(id).peer + " dropped: " + reason);
        Close(id);
    }

    // Ends the connection at once, without a word.
    void Close(int32_t id) { Remove(id, true); }

    // The client closed, or its answer went out.
    void Forget(int32_t id) { Remove(id, false); }

    void Remove(int32_t id, bool abort) {
        auto found = clients.find(id);
        if (found == clients.end()) {
            return;
        }
        QTcpSocket* socket = found->second.socket;
        found->second.deadline->stop();
        clients.erase(found);
        socket->disconnect();
        if (abort) {
            socket->abort();
        }
        socket->deleteLater();
    }

    // Queued, so that the owner never sees the event inside its own call,
    // and dropped when the server is gone before the window closes.
    std::function<void()> ClosedCallback() {
        QPointer<QObject> target(&context);
        auto once = std::make_shared<bool>(false);
        return [this, target, once] {
            if (!target || *once) {
                return;
            }
            *once = true;
            QMetaObject::invokeMethod(
                target.data(),
                [this] {
                    if (started) {
                        const IpServerSettings read = ReadSettings();
                        if (!(read == settings)) {
                            Apply(read);
                        }
                    }
                    owner.RaiseSettingsClosed();
                },
                Qt::QueuedConnection);
        };
    }

    IpServer& owner;
    LogHandler log;
    Role role;
    SettingsWindow window;
    std::string settingsFile;
    std::string section;
    bool started = false;
    IpServerSettings settings;
    std::vector<Network> allowed;
    std::map<int32_t, Client> clients;
    int32_t lastConnection = 0;
    QObject context;
    QTcpServer server;
};

IpServer::IpServer(LogHandler log) : IpServer(std::move(log), Role()) {}

IpServer::IpServer(LogHandler log, Role role)
    : m_impl(std::make_unique<Impl>(*this, std::move(log), std::move(role))) {}

IpServer::~IpServer() = default;

void IpServer::StartServer(const std::string& settingsFile, const std::string& section) {
    m_impl->settingsFile = settingsFile;
    m_impl->section = section;
    m_impl->started = true;
    m_impl->Apply(m_impl->ReadSettings());
}

void IpServer::SendReply(int32_t& connection, const std::string& text) {
    m_impl->Reply(connection, text);
}

void IpServer::ShowSettings() {
    std::function<void()> closed = m_impl->ClosedCallback();
    if (m_impl->window) {
        m_impl->window(m_impl->settingsFile, m_impl->section, std::move(closed));
    } else {
        closed();
    }
}

void IpServer::SetSettingsWindow(SettingsWindow window) {
    m_impl->window = std::move(window);
}

uint16_t IpServer::ServerPort() const {
    return m_impl->server.isListening() ? m_impl->server.serverPort() : 0;
}

std::size_t IpServer::ClientCount() const {
    return m_impl->clients.size();
}

}  // namespace korvane
