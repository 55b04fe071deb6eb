#include "core/ipserver/IpServer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/ipserver/IpServerSettings.h"
#include "core/ipserver/LogLimiter.h"
#include "core/ipserver/RequestFramer.h"
#include "foundations/IniFile.h"

namespace korvane {

namespace {

// The most read from a client at a time, and the reads of one turn of the
// loop, so that one busy client cannot starve the others.
constexpr std::size_t kReadChunk = 16384;
constexpr int kReadsPerTurn = 4;
// Connections taken in one turn of the loop.
constexpr int kAcceptsPerTurn = 64;
// How long accepting rests when the process has no descriptor to spare.
constexpr auto kAcceptPause = std::chrono::seconds(1);
// Refusals of one address, and accept failures, are logged at most this
// often; the rest are counted.
constexpr double kRefusalLogSeconds = 60.0;
constexpr auto kRefusalSweep = std::chrono::seconds(1);
const std::string kAcceptKey = "accept";

struct Network {
    QHostAddress address;
    int prefix;
};

std::string SystemError(int error) {
    return std::generic_category().message(error);
}

// An IPv4 client that reaches an IPv6 socket is seen as its IPv4 address.
QHostAddress Plain(const QHostAddress& address) {
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4) : address;
}

std::string HostText(const QHostAddress& address) {
    return address.toString().toStdString();
}

std::string AddressText(const QHostAddress& address, quint16 port) {
    const std::string text = HostText(address);
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    return (v6 ? "[" + text + "]" : text) + ":" + std::to_string(port);
}

// An address (the whole address) or a network written address/prefix.
std::optional<Network> ParseNetwork(const std::string& text) {
    // Only what the settings reader accepts, so that the check lists every refusal.
    if (!IsClientNetwork(text)) {
        return std::nullopt;
    }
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

// A listening socket on the address and port; an IPv6 one takes IPv6 only.
// -1, with the reason, when there is none.
int Listen(const QHostAddress& address, quint16 port, std::string& error) {
    sockaddr_storage storage{};
    socklen_t size = 0;
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    if (v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, sizeof in6->sin6_addr);
        size = sizeof *in6;
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        in4->sin_addr.s_addr = htonl(address.toIPv4Address());
        size = sizeof *in4;
    }
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = SystemError(errno);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (v6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&storage), size) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        error = SystemError(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

quint16 LocalPort(int fd) {
    sockaddr_storage storage{};
    socklen_t size = sizeof storage;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &size) != 0) {
        return 0;
    }
    return storage.ss_family == AF_INET6
               ? ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port)
               : ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
}

// Errors of accept that concern only the connection being taken.
bool ConnectionError(int error) {
    switch (error) {
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
        case EPERM:
            return true;
        default:
            return false;
    }
}

// The socket itself.
class SocketStream final : public ClientStream {
  public:
    explicit SocketStream(int fd) : fd_(fd) {}
    ssize_t Recv(char* buffer, std::size_t size) override { return ::recv(fd_, buffer, size, 0); }
    ssize_t Send(const char* bytes, std::size_t size) override {
        return ::send(fd_, bytes, size, MSG_NOSIGNAL);
    }

  private:
    int fd_;
};

}  // namespace

struct IpServer::Impl {
    struct Client {
        explicit Client(RequestFramer framer) : framer(std::move(framer)) {}

        int fd = -1;
        std::unique_ptr<ClientStream> stream;
        QSocketNotifier* reader = nullptr;
        QSocketNotifier* writer = nullptr;
        QTimer* deadline = nullptr;
        RequestFramer framer;
        std::string peer;     // address:port
        std::string address;  // the address alone
        bool complete = false;
        bool answered = false;
        // The part of the answer the system has not taken yet.
        std::string pending;
        std::size_t sent = 0;
        // Keep-alive: the answer leaves the connection open; the connection
        // waits for its next request with nothing of it yet; it is to end
        // after its answer; the client has ended its input.
        bool keepOpen = false;
        bool idle = false;
        bool ending = false;
        bool inputEnded = false;
        int served = 0;          // answers sent in full
        uint64_t idleSince = 0;  // the order of becoming idle: the lowest gives way first
        std::string early;       // what came after the request being answered
    };

    Impl(IpServer& owner, LogHandler log, Role role, const Clock* clock)
        : owner(owner),
          log(std::move(log)),
          role(std::move(role)),
          clock(clock != nullptr ? *clock : systemClock) {
        acceptPause.setSingleShot(true);
        QObject::connect(&acceptPause, &QTimer::timeout, &context, [this] {
            if (listener != nullptr) {
                listener->setEnabled(true);
            }
        });
        QObject::connect(&refusalSweep, &QTimer::timeout, &context, [this] { SweepRefusals(); });
        listenRetry.setSingleShot(true);
        QObject::connect(&listenRetry, &QTimer::timeout, &context, [this] { TryListen(true); });
    }

    ~Impl() {
        while (!clients.empty()) {
            Remove(clients.begin()->first, true);
        }
        StopListening();
    }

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

    void StopListening() {
        acceptPause.stop();
        listenRetry.stop();
        if (listener != nullptr) {
            listener->setEnabled(false);
            listener->disconnect();
            listener->deleteLater();
            listener = nullptr;
        }
        if (listenFd >= 0) {
            ::close(listenFd);
            listenFd = -1;
        }
        port = 0;
    }

    void Apply(const IpServerSettings& wanted) {
        while (!clients.empty()) {
            Remove(clients.begin()->first, true);
        }
        StopListening();
        // New settings may refuse otherwise: what the old ones held back is
        // told now, and refusals are logged afresh.
        for (const LogLimiter::Held& held :
             refusals.Expire(std::numeric_limits<double>::infinity())) {
            LogHeld(held);
        }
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
        if (!IsIpAddress(settings.bindAddress) ||
            !bind.setAddress(QString::fromStdString(settings.bindAddress))) {
            Log(ServerName() + ": BindAddress=" + settings.bindAddress +
                " is not an address; 127.0.0.1 is used");
            bind = QHostAddress(QHostAddress::LocalHost);
        }
        bindAddress = bind;
        TryListen(false);
    }

    // Listens on the settings' address and port. A failure is one line, and
    // the next try is due after the role's pause; the first failure of these
    // settings is also a problem.
    void TryListen(bool retry) {
        const auto wantedPort = static_cast<quint16>(settings.port);
        std::string error;
        listenFd = Listen(bindAddress, wantedPort, error);
        if (listenFd < 0) {
            const std::string where = AddressText(bindAddress, wantedPort);
            const std::string again =
                "tried again every " + std::to_string(role.retrySeconds) + " s";
            if (retry) {
                Log(ServerName() + " still cannot listen on " + where + ": " + error + "; " +
                    again);
            } else {
                const std::string line =
                    ServerName() + " cannot listen on " + where + ": " + error + "; " + again;
                Log(line);
                if (problem) {
                    problem(line);
                }
            }
            listenRetry.start(std::max(1, role.retrySeconds) * 1000);
            return;
        }
        port = LocalPort(listenFd);
        listener = new QSocketNotifier(listenFd, QSocketNotifier::Read, &context);
        QObject::connect(listener, &QSocketNotifier::activated, &context, [this] { TakeAll(); });
        Log(ServerName() + " listening on " + AddressText(bindAddress, port));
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

    void TakeAll() {
        for (int i = 0; i < kAcceptsPerTurn && listenFd >= 0; ++i) {
            sockaddr_storage from{};
            socklen_t size = sizeof from;
            const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&from), &size,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                Take(fd, QHostAddress(reinterpret_cast<const sockaddr*>(&from)),
                     from.ss_family == AF_INET6
                         ? ntohs(reinterpret_cast<const sockaddr_in6*>(&from)->sin6_port)
                         : ntohs(reinterpret_cast<const sockaddr_in*>(&from)->sin_port));
                continue;
            }
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK) {
                return;
            }
            if (!ConnectionError(error)) {
                // Out of descriptors or memory: the connection stays queued
                // and asking again at once would only spin.
                PauseAccepting(error);
                return;
            }
        }
    }

    void PauseAccepting(int error) {
        listener->setEnabled(false);
        acceptPause.start(kAcceptPause);
        const std::string text = SystemError(error);
        LogLimited(kAcceptKey,
                   ServerName() + " cannot accept a connection: " + text + "; accepting again in " +
                       std::to_string(kAcceptPause.count()) + " s",
                   text);
    }

    void Take(int fd, const QHostAddress& from, quint16 fromPort) {
        const QHostAddress address = Plain(from);
        const std::string host = HostText(address);
        const std::string peer = AddressText(address, fromPort);
        std::string refusal;
        const auto same = perAddress.find(host);
        const bool addressFull =
            same != perAddress.end() && same->second >= settings.maxClientsPerAddress;
        if (!Allowed(address)) {
            refusal = "its address is not allowed";
        } else if (addressFull && !GiveWay(&host)) {
            refusal = std::to_string(settings.maxClientsPerAddress) +
                      " clients of this address are connected already";
        } else if (clients.size() >= static_cast<std::size_t>(settings.maxClients) &&
                   !GiveWay(nullptr)) {
            refusal = std::to_string(settings.maxClients) + " clients are connected already";
        }
        if (!refusal.empty()) {
            ::close(fd);
            LogLimited(host, ClientName() + " " + peer + " refused: " + refusal, refusal);
            return;
        }

        std::unique_ptr<ClientStream> stream =
            role.streams ? role.streams(fd) : MakeSocketStream(fd);
        if (!stream) {
            ::close(fd);
            return;  // the layer said why
        }
        const int32_t id = NextConnection();
        Client& client =
            clients
                .emplace(id,
                         Client{RequestFramer(static_cast<std::size_t>(settings.maxRequestBytes))})
                .first->second;
        client.fd = fd;
        client.stream = std::move(stream);
        client.peer = peer;
        client.address = host;
        ++perAddress[host];
        client.reader = new QSocketNotifier(fd, QSocketNotifier::Read, &context);
        client.writer = new QSocketNotifier(fd, QSocketNotifier::Write, &context);
        client.writer->setEnabled(false);
        client.deadline = new QTimer(&context);
        client.deadline->setSingleShot(true);
        QObject::connect(client.reader, &QSocketNotifier::activated, &context,
                         [this, id] { Read(id); });
        QObject::connect(client.writer, &QSocketNotifier::activated, &context,
                         [this, id] { Flush(id); });
        QObject::connect(client.deadline, &QTimer::timeout, &context, [this, id] { Expire(id); });
        client.deadline->start(std::chrono::seconds(settings.idleSeconds));
    }

    Client* Find(int32_t id) {
        auto found = clients.find(id);
        return found == clients.end() ? nullptr : &found->second;
    }

    bool KeepsAlive() const { return role.keepAliveSeconds > 0; }

    bool MayKeepOpen(const Client& client) const {
        return KeepsAlive() && !client.ending && !client.inputEnded &&
               client.served + 1 < role.maxRequestsPerConnection;
    }

    // Makes room for a new client by ending the kept connection idle the
    // longest (of that address, when one is given); false when none is idle.
    bool GiveWay(const std::string* address) {
        auto oldest = clients.end();
        for (auto it = clients.begin(); it != clients.end(); ++it) {
            if (it->second.idle && (address == nullptr || it->second.address == *address) &&
                (oldest == clients.end() || it->second.idleSince < oldest->second.idleSince)) {
                oldest = it;
            }
        }
        if (oldest == clients.end()) {
            return false;
        }
        EndIdle(oldest->first);
        return true;
    }

    // A kept connection that waits for nothing ends, its layer's side first.
    void EndIdle(int32_t id) {
        Client& client = clients.at(id);
        client.stream->Close();
        ::shutdown(client.fd, SHUT_WR);
        Close(id);
    }

    void EndKeptConnections() {
        std::vector<int32_t> idle;
        for (auto& [id, client] : clients) {
            if (client.idle) {
                idle.push_back(id);
            } else {
                client.ending = true;
            }
        }
        for (const int32_t id : idle) {
            EndIdle(id);
        }
    }

    void Read(int32_t id) {
        for (int turn = 0; turn < kReadsPerTurn; ++turn) {
            Client* client = Find(id);
            if (client == nullptr || (client->complete && KeepsAlive())) {
                return;  // a kept connection's next request is read once this one is answered
            }
            char chunk[kReadChunk];
            const ssize_t got = client->stream->Recv(chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // A layer that must send before it can read on waits for
                // the socket to take its bytes.
                if (!client->answered) {
                    client->writer->setEnabled(client->stream->WantsWrite());
                }
                return;
            }
            if (got < 0) {
                Forget(id);  // reset by the client
                return;
            }
            if (got == 0) {
                InputEnded(id);
                return;
            }
            if (client->complete) {
                continue;  // bytes after the request are not looked at
            }
            if (client->idle) {
                // The next request has begun: it has the time a new client has.
                client->idle = false;
                client->deadline->start(std::chrono::seconds(settings.idleSeconds));
            }
            if (Framed(id, client->framer.Feed({chunk, static_cast<std::size_t>(got)}))) {
                return;
            }
        }
    }

    // Acts on the framer's state after it took bytes: true when the request
    // is complete (and handed over) or its client dropped.
    bool Framed(int32_t id, RequestFramer::State state) {
        if (state == RequestFramer::State::TooLarge) {
            Drop(id, "request longer than " + std::to_string(settings.maxRequestBytes) + " bytes");
            return true;
        }
        if (state == RequestFramer::State::Complete) {
            Complete(id);
            return true;
        }
        return false;
    }

    // The answer is out and the connection stays: it waits for the next
    // request, the bytes that came after this one taken first.
    void NextRequest(int32_t id) {
        Client& client = clients.at(id);
        ++client.served;
        client.early = client.framer.Rest();
        client.framer = RequestFramer(static_cast<std::size_t>(settings.maxRequestBytes));
        client.complete = client.answered = client.keepOpen = false;
        client.pending.clear();
        client.sent = 0;
        client.writer->setEnabled(false);
        client.idle = client.early.empty();
        client.idleSince = ++idleCount;
        client.deadline->start(
            std::chrono::seconds(client.idle ? role.keepAliveSeconds : settings.idleSeconds));
        // From the loop, so that a client that sent many requests at once is
        // not served within this call, one answer inside the other.
        QMetaObject::invokeMethod(
            &context, [this, id, served = client.served] { Resume(id, served); },
            Qt::QueuedConnection);
    }

    void Resume(int32_t id, int served) {
        Client* client = Find(id);
        if (client == nullptr || client->served != served || client->complete) {
            return;
        }
        if (!client->early.empty()) {
            const std::string early = std::move(client->early);
            client->early.clear();
            if (Framed(id, client->framer.Feed(early))) {
                return;
            }
        }
        // The layer may hold bytes already read from the socket: they are
        // asked for now, not when the socket brings more.
        client->reader->setEnabled(true);
        Read(id);
    }

    // The client sends no more; its sending side may be all it closed, so
    // what it asked for so far is still answered.
    void InputEnded(int32_t id) {
        Client& client = clients.at(id);
        client.reader->setEnabled(false);  // the end would be seen again and again
        client.inputEnded = true;
        if (client.complete) {
            return;
        }
        if (client.framer.Finish() == RequestFramer::State::Complete) {
            Complete(id);
        } else {
            Forget(id);  // gone without a request
        }
    }

    void Complete(int32_t id) {
        Client& client = clients.at(id);
        client.complete = true;
        if (KeepsAlive()) {
            client.reader->setEnabled(false);  // the next request waits in the socket
        }
        std::vector<std::string> lines = client.framer.Lines();
        const std::string peer = client.peer;
        int32_t connection = id;
        // The handler may answer, and so end the client, before it returns:
        // nothing of the client is touched after it.
        owner.RaiseRequestReceived(connection, peer, lines);
    }

    void Reply(int32_t connection, const std::string& text, bool keepOpen) {
        Client* client = Find(connection);
        if (client == nullptr || !client->complete || client->answered) {
            Log(ServerName() + ": no request waits on connection " + std::to_string(connection) +
                "; the reply is not sent");
            return;
        }
        client->answered = true;
        client->keepOpen = keepOpen && MayKeepOpen(*client);
        const std::size_t taken = Send(connection, text);
        if (Find(connection) == nullptr) {
            return;
        }
        // Only what the system has not taken is kept.
        client->pending.assign(text, taken);
        AfterSending(connection);
    }

    // Writes what the system takes of the bytes; the number taken. A client
    // that is gone is forgotten.
    std::size_t Send(int32_t id, std::string_view bytes) {
        ClientStream& stream = *clients.at(id).stream;
        std::size_t taken = 0;
        while (taken < bytes.size()) {
            const ssize_t n = stream.Send(bytes.data() + taken, bytes.size() - taken);
            if (n > 0) {
                taken += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            } else {
                Forget(id);
                break;
            }
        }
        return taken;
    }

    void Flush(int32_t id) {
        Client* client = Find(id);
        if (client == nullptr) {
            return;
        }
        if (!client->answered) {
            // The stream's own bytes can go now: read on.
            client->writer->setEnabled(false);
            Read(id);
            return;
        }
        const std::size_t taken = Send(id, std::string_view(client->pending).substr(client->sent));
        client = Find(id);  // gone when the client reset the connection
        if (client != nullptr) {
            client->sent += taken;
            AfterSending(id);
        }
    }

    void AfterSending(int32_t id) {
        Client& client = clients.at(id);
        const std::size_t waiting = client.pending.size() - client.sent;
        if (waiting == 0) {
            Finish(id);
        } else if (waiting > static_cast<std::size_t>(settings.maxReplyBytes)) {
            Drop(id, std::to_string(waiting) + " bytes of its answer wait unread, more than " +
                         std::to_string(settings.maxReplyBytes));
        } else {
            client.writer->setEnabled(true);
        }
    }

    // The whole answer is with the system: the connection ends after it.
    // What the client still sent is read first, as closing on unread bytes
    // would reset the connection and could lose the end of the answer.
    void Finish(int32_t id) {
        if (const Client& client = clients.at(id); client.keepOpen && !client.ending) {
            NextRequest(id);
            return;
        }
        const int fd = clients.at(id).fd;
        clients.at(id).stream->Close();
        ::shutdown(fd, SHUT_WR);
        char chunk[kReadChunk];
        for (int turn = 0; turn < kReadsPerTurn; ++turn) {
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0 && !(got < 0 && errno == EINTR)) {
                break;
            }
        }
        Forget(id);
    }

    void Expire(int32_t id) {
        Client* client = Find(id);
        if (client == nullptr) {
            return;
        }
        const std::string limit = std::to_string(settings.idleSeconds) + " s";
        if (client->idle) {
            EndIdle(id);  // a kept connection not used again
        } else if (!client->complete) {
            Drop(id, "no complete request within " + limit);
        } else if (client->answered) {
            Drop(id, "the answer was not taken within " + limit);
        } else {
            Close(id);  // a request the owner chose not to answer
        }
    }

    void Drop(int32_t id, const std::string& reason) {
        Log(ClientName() + " " + clients.at(id).peer + " dropped: " + reason);
        Remove(id, true);
    }

    // Ends the connection at once, without a word.
    void Close(int32_t id) { Remove(id, false); }

    // The client closed, or its answer went out.
    void Forget(int32_t id) { Remove(id, false); }

    void Remove(int32_t id, bool reset) {
        auto found = clients.find(id);
        if (found == clients.end()) {
            return;
        }
        Client& client = found->second;
        // A notifier or the timer may be the sender of the call that got
        // here: they go once the loop is back.
        client.reader->setEnabled(false);
        client.writer->setEnabled(false);
        client.deadline->stop();
        for (QObject* object :
             {static_cast<QObject*>(client.reader), static_cast<QObject*>(client.writer),
              static_cast<QObject*>(client.deadline)}) {
            object->disconnect();
            object->deleteLater();
        }
        if (reset) {
            // Unsent bytes are dropped with the connection, not left to the
            // system to deliver to a client that does not read.
            const linger now{1, 0};
            ::setsockopt(client.fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        }
        client.stream.reset();
        ::close(client.fd);
        if (--perAddress[client.address] <= 0) {
            perAddress.erase(client.address);
        }
        clients.erase(found);
    }

    // Logs the line unless a line of the same key went out within the
    // minute; those held back are counted and told, with the reason of the
    // last, when the minute is over.
    void LogLimited(const std::string& key, const std::string& line, const std::string& reason) {
        LogLimiter::Decision decision = refusals.Event(key, clock.MonotonicSeconds(), reason);
        if (decision.earlier) {
            LogHeld(*decision.earlier);
        }
        if (decision.logNow) {
            Log(line);
        }
        if (!refusalSweep.isActive()) {
            refusalSweep.start(kRefusalSweep);
        }
    }

    void LogHeld(const LogLimiter::Held& held) {
        const std::string count = std::to_string(held.count) + " more";
        if (held.key == kAcceptKey) {
            Log(ServerName() + ": " + count + " failures to accept a connection within a minute (" +
                held.lastText + ")");
        } else {
            Log(ClientName() + " " + held.key + ": " + count +
                " connections refused within a minute (" + held.lastText + ")");
        }
    }

    void SweepRefusals() {
        for (const LogLimiter::Held& held : refusals.Expire(clock.MonotonicSeconds())) {
            LogHeld(held);
        }
        if (refusals.Empty()) {
            refusalSweep.stop();
        }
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

    std::string ServerName() const { return role.name + " server"; }
    std::string ClientName() const { return role.name + " client"; }

    IpServer& owner;
    LogHandler log;
    Role role;
    SystemClock systemClock;
    const Clock& clock;
    SettingsWindow window;
    std::string settingsFile;
    std::string section;
    bool started = false;
    IpServerSettings settings;
    std::vector<Network> allowed;
    std::map<int32_t, Client> clients;
    std::map<std::string, int> perAddress;
    int32_t lastConnection = 0;
    uint64_t idleCount = 0;
    LogLimiter refusals{kRefusalLogSeconds};
    // Notifiers and timers are children of the context, so whatever is
    // still waiting to be deleted goes with the server.
    QObject context;
    QTimer acceptPause;
    QTimer refusalSweep;
    QTimer listenRetry;
    QHostAddress bindAddress;
    LogHandler problem;
    int listenFd = -1;
    quint16 port = 0;
    QSocketNotifier* listener = nullptr;
};

IpServer::IpServer(LogHandler log, const Clock* clock) : IpServer(std::move(log), Role(), clock) {}

IpServer::IpServer(LogHandler log, Role role, const Clock* clock)
    : m_impl(std::make_unique<Impl>(*this, std::move(log), std::move(role), clock)) {}

IpServer::~IpServer() = default;

void IpServer::StartServer(const std::string& settingsFile, const std::string& section) {
    m_impl->settingsFile = settingsFile;
    m_impl->section = section;
    m_impl->started = true;
    m_impl->Apply(m_impl->ReadSettings());
}

void IpServer::SendReply(int32_t& connection, const std::string& text) {
    m_impl->Reply(connection, text, false);
}

void IpServer::SendReply(int32_t& connection, const std::string& text, bool keepOpen) {
    m_impl->Reply(connection, text, keepOpen);
}

bool IpServer::MayKeepOpen(int32_t connection) const {
    const auto found = m_impl->clients.find(connection);
    return found != m_impl->clients.end() && m_impl->MayKeepOpen(found->second);
}

void IpServer::EndKeptConnections() {
    m_impl->EndKeptConnections();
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

void IpServer::OnListenProblem(LogHandler problem) {
    m_impl->problem = std::move(problem);
}

std::unique_ptr<ClientStream> MakeSocketStream(int fd) {
    return std::make_unique<SocketStream>(fd);
}

uint16_t IpServer::ServerPort() const {
    return m_impl->listenFd >= 0 ? m_impl->port : 0;
}

std::size_t IpServer::ClientCount() const {
    return m_impl->clients.size();
}

}  // namespace korvane
