// The metrics listener's web configuration: the file's problems, basic
// authentication against bcrypt hashes, and TLS on the listener's own
// connection handling, spoken to by curl.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestCertificates.h"
#include "core/ipserver/IpServer.h"
#include "metrics/HttpExchange.h"
#include "metrics/WebConfig.h"

namespace korvane::metrics {
namespace {

namespace fs = std::filesystem;

// Checks a web configuration from its text to its effect on a live listener. The suite makes
// certificates and one bcrypt hash in a temporary folder; the tests write small YAML files beside
// them and look at the problems reported, at the basic authentication decision, and at the HTTP
// answer built from that decision. The last test joins these parts behind a TLS listener and has
// curl speak to it. The folder and the hash are shared by the tests, and web.yml is overwritten by
// each configuration written, so it must be loaded before the next one.
class WebConfigTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // QCoreApplication keeps a reference to argc and the argv pointers, so these have to live
        // as long as the application object.
        static int argc = 1;
        static char name[] = "metrics_webconfig_test";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
        // The process id keeps suites running at the same time apart; the removal that follows
        // clears what an earlier process with the same id may have left.
        dir_ = fs::temp_directory_path() / ("korvane-webconfig-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ASSERT_TRUE(testcerts::Make(dir_)) << "openssl failed; see " << dir_ / "openssl.out";
        // The same key under another name: it still belongs to server.crt, so its file mode is all
        // that a case using it can be refused for.
        fs::copy_file(dir_ / "server.key", dir_ / "open.key");
        ::chmod((dir_ / "open.key").c_str(), 0644);
        // Hashed once for the whole suite, since bcrypt is slow by design. The colon in the
        // password matters to the basic authentication cases.
        aliceHash_ = testcerts::Bcrypt("s3cret: with colon");
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    static std::string Write(const std::string& name, const std::string& text) {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the caller gets the path.
        std::ofstream(dir_ / name, std::ios::trunc) << text;
        return (dir_ / name).string();
    }

    // The problems of a configuration with that text, in one line each.
    static std::string Problems(const std::string& text) {
        std::vector<std::string> problems;
        // The file lies next to the certificates, which is why the cases can name them without a
        // folder.
        LoadWebSecurity(Write("web.yml", text), problems);
        std::string all;
        for (const std::string& p : problems) {
            all += p + "\n";
        }
        return all;
    }

    static fs::path dir_;
    static std::string aliceHash_;
};

fs::path WebConfigTest::dir_;
std::string WebConfigTest::aliceHash_;

// Ends inside the tls_server_config mapping: text appended with two spaces of indentation adds a
// key to it, while unindented text begins a new top-level section.
const char* const kTls = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";

TEST_F(WebConfigTest, ProblemsOfTheFile) {
    struct Case {
        std::string text;
        const char* problem;  // "" when the file is sound
    };
    // Built inside the test because aliceHash_ is filled only when the suite is set up. Each
    // expected text is a fragment of the message, not the whole of it.
    const Case cases[] = {
        {"", ""},
        {kTls, ""},
        {std::string(kTls) + "  client_auth_type: RequireAndVerifyClientCert\n"
                             "  client_ca_file: ca.crt\n  min_version: TLS13\n",
         ""},
        {"basic_auth_users:\n  alice: '" + aliceHash_ + "'\n", ""},
        {"basic_auth_users:\n  alice: secret\n", "the hash of alice is not a bcrypt hash"},
        {"basic_auth_users:\n  alice: '$1$salt$hash'\n", "not a bcrypt hash"},
        {"basic_auth_users:\n  'a:b': '" + aliceHash_ + "'\n", "holds a colon"},
        {"tls_server_config:\n  cert_file: server.crt\n  key_file: open.key\n",
         "is open to others (mode 0644)"},
        {"tls_server_config:\n  cert_file: server.crt\n", "needs both cert_file and key_file"},
        {"tls_server_config:\n  cert_file: server.crt\n  key_file: missing.key\n",
         "missing.key cannot be read"},
        {std::string(kTls) + "  min_version: TLS14\n", "min_version TLS14 is not one of"},
        {std::string(kTls) + "  min_version: TLS13\n  max_version: TLS12\n",
         "max_version is below min_version"},
        {std::string(kTls) + "  client_auth_type: RequireAndVerifyClientCert\n",
         "needs client_ca_file"},
        {std::string(kTls) + "  client_auth_type: Sometimes\n", "client_auth_type Sometimes"},
        {std::string(kTls) + "  cipher_suites: [TLS_AES_128_GCM_SHA256]\n",
         "key cipher_suites is not supported"},
        {"http_server_config:\n  http2: false\n", "key http_server_config is not supported"},
        {"tls_server_config:\n  cert_file: server.crt\n  key_file: client.key\n",
         "does not belong to the certificate"},
        {"tls_server_config:\n  cert_file: ca.srl\n  key_file: server.key\n",
         "is not a PEM certificate"},
        {"tls_server_config: [", "web configuration file"},
        {"- a\n- b\n", "not a mapping"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string problems = Problems(c.text);
        // A sound file needs its own comparison: searching for "" succeeds at position 0 of any
        // text, so the search below would pass whatever was reported.
        if (*c.problem == '\0') {
            EXPECT_EQ(problems, "");
        } else {
            EXPECT_NE(problems.find(c.problem), std::string::npos) << problems;
        }
    }
    std::vector<std::string> problems;
    ReadWebConfig((dir_ / "nothing.yml").string(), problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("cannot be read"), std::string::npos) << problems[0];
    // The reader is handed the same list again, so it is emptied first; otherwise the count of one
    // could include the earlier problem.
    problems.clear();
    ReadWebConfig(dir_.string(), problems);  // a folder
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("not a regular file"), std::string::npos) << problems[0];
    // A configuration with a problem has nothing in it to serve.
    problems.clear();
    // The TLS section is sound by itself and only the hash of alice is bad, yet neither part may
    // survive: half a configuration could mean a listener with TLS but no password.
    const WebConfig refused = ReadWebConfig(
        Write("web.yml", std::string(kTls) + "basic_auth_users:\n  alice: plain\n"), problems);
    EXPECT_FALSE(refused.tls.has_value());
    EXPECT_TRUE(refused.users.empty());
    // A relative path is taken from the parameter folder; an absolute one stays as it is.
    EXPECT_EQ(WebConfigPath("web.yml", "/ew/params"), "/ew/params/web.yml");
    EXPECT_EQ(WebConfigPath("/etc/korvane/web.yml", "/ew/params"), "/etc/korvane/web.yml");
}

TEST_F(WebConfigTest, BasicAuthAgainstBcrypt) {
    BasicAuth auth({{"alice", aliceHash_}});
    EXPECT_TRUE(auth.Required());
    // Header value and expected decision. The credentials must be split at the first colon:
    // "alice:s3cret: with colon" gives the user alice and the password "s3cret: with colon",
    // whereas the last colon would give the user "alice:s3cret". The scheme name may be in lower
    // case and extra spaces are accepted. An empty value and an absent header (nullopt) are
    // separate cases, both refused.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        // alice:s3cret: with colon
        {"Basic YWxpY2U6czNjcmV0OiB3aXRoIGNvbG9u", true},
        {"basic   YWxpY2U6czNjcmV0OiB3aXRoIGNvbG9u ", true},
        {"Basic YWxpY2U6czNjcmV0", false},                  // alice:s3cret
        {"Basic Ym9iOnMzY3JldDogd2l0aCBjb2xvbg==", false},  // bob, same password
        {"Basic YWxpY2U=", false},                          // no colon
        {"Basic !!!!", false},
        {"Basic YWxpY2U6czNjcmV0OiB3aXRoIGNvbG9", false},  // not a whole base64 text
        {"Bearer YWxpY2U6czNjcmV0OiB3aXRoIGNvbG9u", false},
        {"", false},
        {std::nullopt, false},
    };
    // Both rounds expect the same decisions, so a remembered success must not let a wrong password
    // through, nor a remembered refusal block the right one.
    for (int round = 0; round < 2; ++round) {  // the second from what was remembered
        for (const auto& [header, allowed] : cases) {
            SCOPED_TRACE(header.value_or("(none)"));
            EXPECT_EQ(auth.Allows(header), allowed);
        }
    }
    // With no users configured there is nothing to check, and even a request without the header is
    // allowed.
    BasicAuth open({});
    EXPECT_FALSE(open.Required());
    EXPECT_TRUE(open.Allows(std::nullopt));
}

TEST_F(WebConfigTest, HttpAnswersUnauthorizedWithAChallenge) {
    const auto facts = [] { return Facts{}; };
    // An empty optional never equals a string, so a missing header is refused. The comparison is
    // exact, which lets the request with extra spaces further down show that the value is trimmed
    // before it arrives here.
    const Authorizer onlyRight = [](const std::optional<std::string>& value) {
        return value == "Basic right";
    };
    const std::string refused =
        AnswerHttpRequest({"", "GET /metrics HTTP/1.1", "Host: x"}, facts, onlyRight);
    EXPECT_EQ(refused.substr(0, refused.find("\r\n")), "HTTP/1.1 401 Unauthorized");
    // The line breaks at both ends of the searched text make it match a complete header line.
    EXPECT_NE(refused.find("\r\nWWW-Authenticate: Basic realm=\"Korvane\", charset=\"UTF-8\"\r\n"),
              std::string::npos);
    // Nothing is told of what exists before the password is right.
    EXPECT_EQ(AnswerHttpRequest({"", "GET /nothing HTTP/1.1", "Host: x"}, facts, onlyRight)
                  .rfind("HTTP/1.1 401 Unauthorized\r\n", 0),
              0u);
    const std::string allowed = AnswerHttpRequest(
        {"", "GET /metrics HTTP/1.1", "Host: x", "Authorization:  Basic right "}, facts, onlyRight);
    EXPECT_EQ(allowed.substr(0, allowed.find("\r\n")), "HTTP/1.1 200 OK");
    // The first header alone would be accepted. Two of them make the request malformed, so it gets
    // 400 and neither is picked.
    const std::string twice =
        AnswerHttpRequest({"", "GET /metrics HTTP/1.1", "Host: x", "Authorization: Basic right",
                           "Authorization: Basic wrong"},
                          facts, onlyRight);
    EXPECT_EQ(twice.substr(0, twice.find("\r\n")), "HTTP/1.1 400 Bad Request");
}

// curl against a listener on the connection handling with TLS and the
// authorizer: its exit status and the HTTP status it printed.
struct CurlResult {
    // Stays apart from curl's own codes: -1 stands for a curl that did not exit normally.
    int exit = -1;
    std::string out;
};

CurlResult Curl(const QStringList& arguments) {
    QProcess curl;
    // The body is discarded and errors go to standard error, so standard output holds just the
    // three-digit status, "000" when no HTTP response came. The time limit also bounds the wait
    // below.
    curl.start("curl", QStringList{"-s", "-S", "--max-time", "20", "-o", "/dev/null", "-w",
                                   "%{http_code}"} +
                           arguments);
    // A local event loop keeps this thread's events running while curl waits for its answer; a
    // blocking waitForFinished would hold them up.
    QEventLoop loop;
    QObject::connect(&curl, &QProcess::finished, &loop, &QEventLoop::quit);
    // A program that cannot be started reports an error and never emits finished, so without this
    // connection the loop would not end.
    QObject::connect(&curl, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    // The start may already have failed before the signals were connected; nothing would then quit
    // the loop, so it is not entered.
    if (curl.state() != QProcess::NotRunning) {
        loop.exec();
    }
    CurlResult result;
    result.exit = curl.exitStatus() == QProcess::NormalExit ? curl.exitCode() : -1;
    result.out = curl.readAllStandardOutput().toStdString();
    return result;
}

TEST_F(WebConfigTest, TlsListenerWithPasswordsAndClientCertificates) {
    struct Setup {
        std::string tlsExtra;
        bool clientCertificates;
    };
    // The same requests run twice, first with passwords alone, then with a client certificate
    // demanded as well.
    for (const Setup& setup :
         {Setup{"", false},
          Setup{"  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.crt\n",
                true}}) {
        SCOPED_TRACE(setup.tlsExtra);
        std::vector<std::string> problems;
        const WebConfig config = ReadWebConfig(
            Write("web.yml", std::string(kTls) + setup.tlsExtra + "basic_auth_users:\n  alice: '" +
                                 aliceHash_ + "'\n"),
            problems);
        ASSERT_TRUE(problems.empty()) << problems[0];
        // The optional can be dereferenced because the text has a TLS section and no problem was
        // reported.
        const std::shared_ptr<TlsServer> tls = TlsServer::Make(*config.tls, problems);
        ASSERT_TRUE(tls);
        BasicAuth auth(config.users);
        std::vector<std::string> log;
        IpServerSettings defaults;
        // Port 0 lets the system pick a free port, which ServerPort tells afterwards.
        defaults.port = 0;
        IpServer::Role role;
        role.name = "Metrics";
        role.defaults = defaults;
        role.streams = [&](int fd) { return tls->Accept(fd); };
        // Declared after tls, auth and log, which its callbacks use by reference: it is destroyed
        // before them.
        IpServer server([&](const std::string& line) { log.push_back(line); }, role);
        server.OnRequestReceived(
            [&](int32_t& connection, const std::string&, std::vector<std::string>& lines) {
                server.SendReply(connection, AnswerHttpRequest(
                                                 lines, [] { return Facts{}; },
                                                 [&](const std::optional<std::string>& value) {
                                                     return auth.Allows(value);
                                                 }));
            });
        server.StartServer(Write("settings.ini", "[Metrics]\nPort=0\n"), "Metrics");
        ASSERT_NE(server.ServerPort(), 0) << (log.empty() ? "" : log.back());
        const QString url = QString("https://127.0.0.1:%1/metrics").arg(server.ServerPort());
        const QString ca = QString::fromStdString((dir_ / "ca.crt").string());
        // Stays empty in the first pass, so appending it to the arguments changes nothing there.
        QStringList client;
        if (setup.clientCertificates) {
            client << "--cert" << QString::fromStdString((dir_ / "client.crt").string()) << "--key"
                   << QString::fromStdString((dir_ / "client.key").string());
        }
        const CurlResult right =
            Curl(QStringList{"--cacert", ca, "-u", "alice:s3cret: with colon", url} + client);
        EXPECT_EQ(right.exit, 0);
        EXPECT_EQ(right.out, "200");
        const CurlResult wrong =
            Curl(QStringList{"--cacert", ca, "-u", "alice:guess", url} + client);
        // Only the status is compared: without its fail option curl counts a 401 as a completed
        // transfer.
        EXPECT_EQ(wrong.out, "401");
        const CurlResult none = Curl(QStringList{"--cacert", ca, url} + client);
        EXPECT_EQ(none.out, "401");
        // Plain HTTP to the TLS listener: no answer at all.
        const CurlResult plain =
            Curl({"-u", "alice:s3cret: with colon",
                  QString("http://127.0.0.1:%1/metrics").arg(server.ServerPort())});
        EXPECT_NE(plain.exit, 0);
        EXPECT_EQ(plain.out, "000");
        // Below the lowest version the listener takes (TLS 1.2).
        const CurlResult old = Curl(
            QStringList{"--cacert", ca, "--tls-max", "1.1", "-u", "alice:s3cret: with colon", url} +
            client);
        EXPECT_NE(old.exit, 0);
        if (setup.clientCertificates) {
            // The password is right, but the certificate is demanded by TLS, below HTTP. The
            // refusal therefore shows as "000" and not as 401.
            const CurlResult anonymous =
                Curl({"--cacert", ca, "-u", "alice:s3cret: with colon", url});
            EXPECT_NE(anonymous.exit, 0);
            EXPECT_EQ(anonymous.out, "000");
        }
        // Every connection ends, the refused ones too.
        for (int i = 0; i < 1000 && server.ClientCount() != 0; ++i) {
            // Each turn runs the event loop for 10 ms so that pending closes can be handled; 1000
            // turns give up after about 10 s, and the check that follows then fails.
            QEventLoop wait;
            QTimer::singleShot(10, &wait, &QEventLoop::quit);
            wait.exec();
        }
        EXPECT_EQ(server.ClientCount(), 0u);
    }
}

}  // namespace
}  // namespace korvane::metrics
