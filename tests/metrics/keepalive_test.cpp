// The metrics listener as a scraper meets it: connections kept alive between
// requests, plain and over TLS, closed when the client asks, when idle too
// long or when a new client needs the place; and a web configuration changed
// on disk taken by the next connection, or refused with the old one kept.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../support/Until.h"
#include "TestCertificates.h"
#include "metrics/MetricsEndpoint.h"

namespace korvane::metrics {
namespace {

namespace fs = std::filesystem;

// Runs the client's side on a thread of its own while the loop serves.
template <typename F>
auto WhileServing(F client) -> decltype(client()) {
    auto done = std::async(std::launch::async, std::move(client));
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done.get();
}

// Polling that turns the event loop the listener serves on, 5 ms at a time.
const kvtest::Polling kServing{std::chrono::milliseconds(0), [] {
                                   QEventLoop loop;
                                   QTimer::singleShot(5, &loop, &QEventLoop::quit);
                                   loop.exec();
                               }};

// A blocking HTTP client on one connection, plain or TLS; every read gives
// up after a minute.
class Client {
  public:
    Client(uint16_t port, SSL_CTX* tls) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const timeval limit{60, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (connected_ && tls != nullptr) {
            ssl_ = SSL_new(tls);
            SSL_set_fd(ssl_, fd_);
            connected_ = SSL_connect(ssl_) == 1;
        }
    }
    ~Client() {
        SSL_free(ssl_);
        ::close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return connected_; }

    bool Send(const std::string& text) {
        if (ssl_ != nullptr) {
            std::size_t sent = 0;
            return SSL_write_ex(ssl_, text.data(), text.size(), &sent) == 1 && sent == text.size();
        }
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(text.size());
    }

    // One whole answer (its Content-Length read, none after HEAD); "" when
    // the connection ended first.
    std::string Answer(bool head = false) {
        while (buffer_.find("\r\n\r\n") == std::string::npos) {
            if (!More()) {
                return "";
            }
        }
        const std::size_t end = buffer_.find("\r\n\r\n") + 4;
        std::size_t length = 0;
        if (const std::size_t at = buffer_.find("\r\nContent-Length: ");
            at != std::string::npos && at < end && !head) {
            length = std::stoul(buffer_.substr(at + 18));
        }
        while (buffer_.size() < end + length) {
            if (!More()) {
                return "";
            }
        }
        std::string answer = buffer_.substr(0, end + length);
        buffer_.erase(0, end + length);
        return answer;
    }

    // Whether the listener ends the connection with nothing more to say.
    bool Ended() {
        while (buffer_.empty() && More()) {
        }
        return buffer_.empty() && ended_;
    }

    // When the certificate the listener showed expires (seconds since the epoch).
    std::optional<double> PeerNotAfter() const {
        X509* peer = ssl_ == nullptr ? nullptr : SSL_get1_peer_certificate(ssl_);
        std::tm when{};
        const bool read = peer != nullptr && ASN1_TIME_to_tm(X509_get0_notAfter(peer), &when) == 1;
        X509_free(peer);
        return read ? std::optional<double>(static_cast<double>(timegm(&when))) : std::nullopt;
    }

  private:
    // Reads what came; false at the end of the connection (ended_) or when
    // nothing came within the limit.
    bool More() {
        char chunk[16384];
        if (ssl_ != nullptr) {
            std::size_t got = 0;
            if (SSL_read_ex(ssl_, chunk, sizeof chunk, &got) == 1) {
                buffer_.append(chunk, got);
                return true;
            }
            const int error = SSL_get_error(ssl_, 0);
            ERR_clear_error();
            ended_ = error == SSL_ERROR_ZERO_RETURN ||
                     (error == SSL_ERROR_SYSCALL && errno != EAGAIN && errno != EWOULDBLOCK);
            return false;
        }
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(got));
            return true;
        }
        ended_ = got == 0 || errno == ECONNRESET;
        return false;
    }

    int fd_ = -1;
    SSL* ssl_ = nullptr;
    bool connected_ = false;
    bool ended_ = false;
    std::string buffer_;
};

std::string StatusLine(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

// A header field's value, "" when the answer has none.
std::string Field(const std::string& answer, const std::string& name) {
    const std::string key = "\r\n" + name + ": ";
    const std::size_t at = answer.find(key);
    if (at == std::string::npos || at > answer.find("\r\n\r\n")) {
        return "";
    }
    const std::size_t start = at + key.size();
    return answer.substr(start, answer.find("\r\n", start) - start);
}

const std::string kGet = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

std::string Get(const std::string& path, const std::string& fields = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "\r\n";
}

// The certificate expiry the listener exposes, from a /metrics answer.
std::optional<double> ExposedNotAfter(const std::string& answer) {
    const std::string name = "\nkorvane_web_tls_certificate_not_after_timestamp_seconds ";
    const std::size_t at = answer.find(name);
    return at == std::string::npos
               ? std::nullopt
               : std::optional<double>(std::stod(answer.substr(at + name.size())));
}

class KeepAliveTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "metrics_keepalive_test";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
        dir_ = fs::temp_directory_path() / ("korvane-keepalive-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ASSERT_TRUE(testcerts::Make(dir_)) << "openssl failed; see " << dir_ / "openssl.out";
        // A second server certificate of the same CA, valid for longer.
        const std::string d = dir_.string();
        ASSERT_EQ(
            std::system(("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                         "-keyout " +
                         d + "/second.key -out " + d + "/second.csr -subj /CN=127.0.0.1 >>" + d +
                         "/openssl.out 2>&1 && openssl x509 -req -in " + d + "/second.csr -CA " +
                         d + "/ca.crt -CAkey " + d + "/ca.key -CAcreateserial -out " + d +
                         "/second.crt -days 30 -extfile " + d + "/server.ext >>" + d +
                         "/openssl.out 2>&1")
                            .c_str()),
            0);
        ::chmod((dir_ / "second.key").c_str(), 0600);
        client_ = SSL_CTX_new(TLS_client_method());
        SSL_CTX_load_verify_locations(client_, (dir_ / "ca.crt").c_str(), nullptr);
        SSL_CTX_set_verify(client_, SSL_VERIFY_PEER, nullptr);
    }
    static void TearDownTestSuite() {
        SSL_CTX_free(client_);
        fs::remove_all(dir_);
    }

    // Writes the file whole under another name and renames it into place,
    // as a certificate is replaced.
    static std::string Replace(const std::string& name, const std::string& text) {
        const fs::path temporary = dir_ / (name + ".new");
        std::ofstream(temporary, std::ios::trunc) << text;
        ::chmod(temporary.c_str(), 0600);
        fs::rename(temporary, dir_ / name);
        return (dir_ / name).string();
    }
    static std::string Copy(const std::string& from, const std::string& to) {
        std::ifstream in(dir_ / from);
        return Replace(to, std::string(std::istreambuf_iterator<char>(in), {}));
    }

    // A listener on any free port with these [Metrics] lines.
    std::unique_ptr<MetricsListener> Start(const std::string& settings,
                                           const std::string& webConfig = "",
                                           int keepAliveSeconds = kKeepAliveSeconds,
                                           int maxRequests = kMaxRequestsPerConnection) {
        MetricsListener::Options options;
        options.settingsFile = Replace("settings.ini", "[Metrics]\nPort=0\n" + settings);
        options.webConfigPath = webConfig;
        options.problem = [this](const std::string& line) { problems_.push_back(line); };
        options.keepAliveSeconds = keepAliveSeconds;
        options.maxRequestsPerConnection = maxRequests;
        auto listener = std::make_unique<MetricsListener>(
            [this](const std::string& line) { log_.push_back(line); }, [] { return Facts{}; },
            std::move(options));
        EXPECT_NE(listener->Port(), 0) << (log_.empty() ? "" : log_.back());
        return listener;
    }

    // Log lines holding the text.
    int Logged(const std::string& text) const {
        int count = 0;
        for (const std::string& line : log_) {
            count += line.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    static fs::path dir_;
    static SSL_CTX* client_;
    std::vector<std::string> log_;
    std::vector<std::string> problems_;
};

fs::path KeepAliveTest::dir_;
SSL_CTX* KeepAliveTest::client_ = nullptr;

const char* const kTlsConfig = "tls_server_config:\n  cert_file: live.crt\n  key_file: live.key\n";

// Requests one after the other and back to back on one connection, plain
// and over TLS: every one answered, and still one connection.
TEST_F(KeepAliveTest, AConnectionServesRequestsInTurn) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        std::string web;
        if (tls) {
            Copy("server.crt", "live.crt");
            Copy("server.key", "live.key");
            web = Replace("web.yml", kTlsConfig);
        }
        const auto listener = Start("", web);
        const uint16_t port = listener->Port();
        const auto answers = WhileServing([port, tls] {
            std::vector<std::string> got;
            Client client(port, tls ? client_ : nullptr);
            if (!client.Connected()) {
                return got;
            }
            client.Send(kGet);
            got.push_back(client.Answer());
            client.Send(Get("/status.json"));
            got.push_back(client.Answer());
            // Three at once, the last a HEAD: answered in turn.
            client.Send(Get("/") + Get("/nothing") + "HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
            got.push_back(client.Answer());
            got.push_back(client.Answer());
            got.push_back(client.Answer(true));
            return got;
        });
        ASSERT_EQ(answers.size(), 5u);
        const char* const statuses[] = {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK", "HTTP/1.1 200 OK",
                                        "HTTP/1.1 404 Not Found", "HTTP/1.1 200 OK"};
        for (std::size_t i = 0; i < answers.size(); ++i) {
            EXPECT_EQ(StatusLine(answers[i]), statuses[i]) << i;
            EXPECT_EQ(Field(answers[i], "Connection"), "") << answers[i];
        }
        EXPECT_NE(answers[1].find("\"korvane\""), std::string::npos);
        EXPECT_TRUE(kvtest::Until(
            60, [&] { return listener->ClientCount() == 0; }, kServing));
    }
}

// Which answers end their connection: the client's wish, HTTP/1.0's rule, a
// body that is not read, a refused head, the request limit.
TEST_F(KeepAliveTest, TheConnectionEndsWhenTheExchangeAsksForIt) {
    struct Case {
        const char* what;
        std::string request;
        std::string connection;  // the last answer's Connection field
        bool ends;
        int answers = 1;
    };
    const Case cases[] = {
        {"HTTP/1.1", kGet, "", false},
        {"Connection: close", Get("/metrics", "Connection: close\r\n"), "close", true},
        {"a list with close", Get("/metrics", "Connection: TE, Close\r\n"), "close", true},
        {"HTTP/1.0", "GET /metrics HTTP/1.0\r\n\r\n", "close", true},
        {"HTTP/1.0 keep-alive", "GET /metrics HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
         "keep-alive", false},
        {"a body", Get("/metrics", "Content-Length: 2\r\n") + "\r\n", "close", true},
        {"a malformed head", "GET /metrics HTTP/1.1\r\n\r\n", "close", true},
        {"the request limit", kGet + kGet + kGet, "close", true, 3},  // the third is the last
    };
    const auto listener = Start("", "", kKeepAliveSeconds, 3);
    const uint16_t port = listener->Port();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [answer, ended, again] = WhileServing([port, &c] {
            Client client(port, nullptr);
            client.Send(c.request);
            std::string last;
            for (int i = 0; i < c.answers; ++i) {
                last = client.Answer();
            }
            if (c.ends) {
                return std::tuple{last, client.Ended(), std::string()};
            }
            client.Send(kGet);
            return std::tuple{last, false, client.Answer()};
        });
        EXPECT_EQ(Field(answer, "Connection"), c.connection) << answer;
        if (c.ends) {
            EXPECT_TRUE(ended);
        } else {
            EXPECT_EQ(StatusLine(again), "HTTP/1.1 200 OK");
        }
    }
}

TEST_F(KeepAliveTest, AnIdleKeptConnectionIsClosedAtItsTimeout) {
    // The keep-alive limit, not that of a client's first request.
    const auto listener = Start("IdleSeconds=3600\n", "", 1);
    const uint16_t port = listener->Port();
    const auto [first, ended] = WhileServing([port] {
        Client client(port, nullptr);
        client.Send(kGet);
        const std::string answer = client.Answer();
        return std::pair{answer, client.Ended()};  // waits for the listener to close
    });
    EXPECT_EQ(StatusLine(first), "HTTP/1.1 200 OK");
    EXPECT_EQ(Field(first, "Connection"), "");
    EXPECT_TRUE(ended);
    EXPECT_TRUE(kvtest::Until(
        60, [&] { return listener->ClientCount() == 0; }, kServing));
    EXPECT_EQ(Logged("dropped"), 0) << "a kept connection ends without a word";
}

// With every place taken, a new client ends the kept connection idle the
// longest; a connection that has sent nothing keeps its place, so that
// clients beyond the limit are refused as before.
TEST_F(KeepAliveTest, KeptConnectionsGiveWayToNewClients) {
    for (const char* limits : {"MaxClients=2\n", "MaxClientsPerAddress=2\n"}) {
        SCOPED_TRACE(limits);
        log_.clear();
        const auto listener = Start(limits);
        const uint16_t port = listener->Port();
        const bool ok = WhileServing([port] {
            Client a(port, nullptr);
            Client b(port, nullptr);
            for (Client* client : {&a, &b}) {
                if (!client->Send(kGet) || StatusLine(client->Answer()) != "HTTP/1.1 200 OK") {
                    return false;
                }
            }
            // a is idle the longest: c takes its place.
            Client c(port, nullptr);
            if (!c.Send(kGet) || StatusLine(c.Answer()) != "HTTP/1.1 200 OK" || !a.Ended()) {
                return false;
            }
            // Two that send nothing take the places of b and c, and hold them.
            Client silent1(port, nullptr);
            Client silent2(port, nullptr);
            Client late(port, nullptr);
            late.Send(kGet);
            return b.Ended() && c.Ended() && late.Ended();
        });
        EXPECT_TRUE(ok);
        EXPECT_EQ(Logged("refused"), 1);
    }
}

// A certificate, key and users replaced on disk are taken by the next
// connection without a restart; the kept connection ends after its answer.
TEST_F(KeepAliveTest, AChangedWebConfigurationIsTakenByTheNextConnection) {
    const std::string alice = testcerts::Bcrypt("alice-pw");
    const std::string bob = testcerts::Bcrypt("bob-pw");
    Copy("server.crt", "live.crt");
    Copy("server.key", "live.key");
    const std::string web = Replace(
        "web.yml", std::string(kTlsConfig) + "basic_auth_users:\n  alice: '" + alice + "'\n");
    const auto listener = Start("", web);
    const uint16_t port = listener->Port();
    const std::string asAlice = "Authorization: Basic YWxpY2U6YWxpY2UtcHc=\r\n";  // alice:alice-pw
    const std::string asBob = "Authorization: Basic Ym9iOmJvYi1wdw==\r\n";        // bob:bob-pw

    auto kept = std::make_shared<std::unique_ptr<Client>>();
    const auto [before, firstCertificate] = WhileServing([port, kept, asAlice] {
        *kept = std::make_unique<Client>(port, client_);
        (*kept)->Send(Get("/metrics", asAlice));
        return std::pair{(*kept)->Answer(), (*kept)->PeerNotAfter()};
    });
    EXPECT_EQ(StatusLine(before), "HTTP/1.1 200 OK");
    ASSERT_TRUE(firstCertificate.has_value());
    EXPECT_EQ(ExposedNotAfter(before), firstCertificate);

    Replace("web.yml",
            "tls_server_config:\n  cert_file: second.crt\n  key_file: second.key\n"
            "basic_auth_users:\n  bob: '" +
                bob + "'\n");
    const auto [onKept, keptEnded, fresh, newCertificate, aliceNow] =
        WhileServing([port, kept, asAlice, asBob] {
            (*kept)->Send(Get("/metrics", asAlice));
            const std::string onKept = (*kept)->Answer();
            const bool keptEnded = (*kept)->Ended();
            Client client(port, client_);
            client.Send(Get("/metrics", asBob));
            const std::string fresh = client.Answer();
            client.Send(Get("/metrics", asAlice));
            return std::tuple{onKept, keptEnded, fresh, client.PeerNotAfter(), client.Answer()};
        });
    // The users are those of the new file from the first request after it.
    EXPECT_EQ(StatusLine(onKept), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(Field(onKept, "Connection"), "close");
    EXPECT_TRUE(keptEnded);
    EXPECT_EQ(StatusLine(fresh), "HTTP/1.1 200 OK");
    ASSERT_TRUE(newCertificate.has_value());
    EXPECT_GT(*newCertificate, *firstCertificate + 20 * 86400.0);
    EXPECT_EQ(ExposedNotAfter(fresh), newCertificate);
    EXPECT_EQ(StatusLine(aliceNow), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(Logged("changed and is taken for new connections: TLS, 1 user(s)"), 1);
    kept->reset();
}

// A broken certificate put in place is refused, said once, and the one in
// use goes on serving; a sound one after it is taken.
TEST_F(KeepAliveTest, ABrokenReplacementKeepsTheOldOneWorking) {
    Copy("server.crt", "live.crt");
    Copy("server.key", "live.key");
    const auto listener = Start("", Replace("web.yml", kTlsConfig));
    const uint16_t port = listener->Port();
    auto certificate = [port] {
        return WhileServing([port] {
            Client client(port, client_);
            client.Send(Get("/metrics", "Connection: close\r\n"));
            const std::string answer = client.Answer();
            return StatusLine(answer) == "HTTP/1.1 200 OK" ? client.PeerNotAfter() : std::nullopt;
        });
    };
    const std::optional<double> first = certificate();
    ASSERT_TRUE(first.has_value());

    struct Broken {
        const char* what;
        std::string certificate;  // the file put in place of live.crt
        const char* problem;
    };
    std::ifstream second(dir_ / "second.crt");
    const std::string otherCertificate(std::istreambuf_iterator<char>(second), {});
    const Broken cases[] = {
        {"not PEM", "not a certificate\n", "is not a PEM certificate"},
        {"not the key's", otherCertificate, "does not belong to the certificate"},
    };
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.what);
        problems_.clear();
        const int before = Logged("changed but has problems");
        Replace("live.crt", c.certificate);
        EXPECT_EQ(certificate(), first);
        EXPECT_EQ(certificate(), first);
        EXPECT_EQ(Logged("changed but has problems"), before + 1);
        ASSERT_EQ(problems_.size(), 1u);
        EXPECT_NE(problems_[0].find(c.problem), std::string::npos) << problems_[0];
    }
    // The key that belongs to the second certificate: the pair is sound.
    Copy("second.key", "live.key");
    const std::optional<double> now = certificate();
    ASSERT_TRUE(now.has_value());
    EXPECT_GT(*now, *first + 20 * 86400.0);
    EXPECT_EQ(Logged("changed and is taken"), 1);
}

}  // namespace
}  // namespace korvane::metrics
