// The metrics listener's web configuration: the file's problems, basic
// authentication against bcrypt hashes, and TLS on the listener's own
// connection handling, spoken to by curl.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestCertificates.h"
#include "core/ipserver/IpServer.h"
#include "core/ipserver/WebConfig.h"
#include "metrics/HttpExchange.h"

namespace korvane::metrics {
namespace {

namespace fs = std::filesystem;

class WebConfigTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "metrics_webconfig_test";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
        dir_ = fs::temp_directory_path() / ("korvane-webconfig-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ASSERT_TRUE(testcerts::Make(dir_)) << "openssl failed; see " << dir_ / "openssl.out";
        fs::copy_file(dir_ / "server.key", dir_ / "open.key");
        ::chmod((dir_ / "open.key").c_str(), 0644);
        ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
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

// The hash with its characters from `at` on replaced by `by`.
std::string Changed(std::string hash, std::size_t at, const std::string& by) {
    return hash.replace(at, by.size(), by);
}

TEST_F(WebConfigTest, ProblemsOfTheFile) {
    struct Case {
        std::string text;
        std::string problem;  // "" when the file is sound
    };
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
        {"basic_auth_users:\n  \"a\\tb\": '" + aliceHash_ + "'\n", "a control character"},
        {"basic_auth_users:\n  \"a\\0b\": '" + aliceHash_ + "'\n", "a control character"},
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
        // Keys and values of every shape YAML allows.
        {"? [a, b]: c\n", ": a key is a mapping, not a name"},  // the key is "[a, b]: c"
        {"[a, b]: c\n", ": a key is a list, not a name"},
        {"? [a, b]\n: c\n", ": a key is a list, not a name"},
        {"{a: b}: c\n", ": a key is a mapping, not a name"},
        {"~: c\n", ": a key is empty, not a name"},
        {std::string(kTls) + "  [a, b]: c\n", "tls_server_config: a key is a list, not a name"},
        {std::string(kTls) + "  ? {a: b}\n", "tls_server_config: a key is a mapping, not a name"},
        {"basic_auth_users:\n  [a, b]: '" + aliceHash_ + "'\n",
         "basic_auth_users: a key is a list, not a name"},
        {"basic_auth_users:\n  ? {a: b}: c\n", "basic_auth_users: a key is a mapping"},
        {"tls_server_config:\n  cert_file: [server.crt]\n  key_file: server.key\n",
         "cert_file is a list, not a single value"},
        {std::string(kTls) + "  client_auth_type: {RequireAndVerifyClientCert: 1}\n",
         "client_auth_type is a mapping, not a single value"},
        {std::string(kTls) + "  min_version: [TLS13]\n", "min_version is a list"},
        // A key given twice: yaml-cpp keeps both, and one would quietly win.
        {"basic_auth_users:\n  alice: '" + aliceHash_ + "'\n  alice: '" + aliceHash_ + "'\n",
         "basic_auth_users: key alice is given more than once"},
        {std::string(kTls) + kTls, ": key tls_server_config is given more than once"},
        {std::string(kTls) + "  key_file: open.key\n",
         "tls_server_config: key key_file is given more than once"},
        {std::string(20000, '[') + std::string(20000, ']'), "web configuration file"},
        {"a: &x [*x]\n", "key a is not supported"},
        // Files that are not regular files are refused, never waited on.
        {"tls_server_config:\n  cert_file: fifo\n  key_file: server.key\n",
         "cert_file " + (dir_ / "fifo").string() + " cannot be read: a FIFO, not a regular file"},
        {"tls_server_config:\n  cert_file: server.crt\n  key_file: fifo\n",
         "key_file " + (dir_ / "fifo").string() + " cannot be read: a FIFO"},
        {std::string(kTls) + "  client_auth_type: RequireAndVerifyClientCert\n"
                             "  client_ca_file: fifo\n",
         "client_ca_file " + (dir_ / "fifo").string() + " cannot be read: a FIFO"},
        {"tls_server_config:\n  cert_file: /dev/null\n  key_file: server.key\n",
         "a character device, not a regular file"},
        // Hashes no password can match, and costs beyond what a check may
        // take: problems at load, not users locked out without a word.
        {"basic_auth_users:\n  alice: '" + Changed(aliceHash_, 4, "31") + "'\n",
         "the hash of alice has the cost 31; one from 4 to 17 is taken"},
        {"basic_auth_users:\n  alice: '" + Changed(aliceHash_, 4, "18") + "'\n", "has the cost 18"},
        {"basic_auth_users:\n  alice: '" + Changed(aliceHash_, 4, "03") + "'\n", "has the cost 03"},
        {"basic_auth_users:\n  alice: '" + Changed(aliceHash_, 4, "32") + "'\n", "has the cost 32"},
        {"basic_auth_users:\n  alice: '" + Changed(aliceHash_, 4, "39") + "'\n", "has the cost 39"},
        {"basic_auth_users:\n  alice: '" + Changed(aliceHash_, 4, "17") + "'\n", ""},
        {"basic_auth_users:\n  alice: '" + Changed(aliceHash_, 1, "2a") + "'\n", ""},
        {"basic_auth_users:\n  alice: '" + Changed(aliceHash_, 1, "2y") + "'\n", ""},
        {"basic_auth_users:\n  alice: '" + Changed(aliceHash_, 1, "2x") + "'\n",
         "is not a bcrypt hash"},
        {"basic_auth_users:\n  alice: '" + aliceHash_.substr(0, 59) + "'\n",
         "is not a bcrypt hash"},
        {"basic_auth_users:\n  alice: '" + aliceHash_ + "a'\n", "is not a bcrypt hash"},
        {"basic_auth_users:\n  alice: '" + Changed(aliceHash_, 40, "+") + "'\n",
         "is not a bcrypt hash"},
        // The salt's 22nd character and the hash's 31st carry stray bits.
        {"basic_auth_users:\n  alice: '" + Changed(aliceHash_, 28, "v") + "'\n",
         "no password could ever match it"},
        {"basic_auth_users:\n  alice: '" + Changed(aliceHash_, 59, "b") + "'\n",
         "no password could ever match it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string problems = Problems(c.text);
        if (c.problem.empty()) {
            EXPECT_EQ(problems, "");
        } else {
            EXPECT_NE(problems.find(c.problem), std::string::npos) << problems;
        }
    }
    std::vector<std::string> problems;
    ReadWebConfig((dir_ / "nothing.yml").string(), problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("cannot be read"), std::string::npos) << problems[0];
    problems.clear();
    ReadWebConfig(dir_.string(), problems);  // a folder
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("not a regular file"), std::string::npos) << problems[0];
    problems.clear();
    ReadWebConfig((dir_ / "fifo").string(), problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("a FIFO, not a regular file"), std::string::npos) << problems[0];
    // A configuration with a problem has nothing in it to serve.
    problems.clear();
    const WebConfig refused = ReadWebConfig(
        Write("web.yml", std::string(kTls) + "basic_auth_users:\n  alice: plain\n"), problems);
    EXPECT_FALSE(refused.tls.has_value());
    EXPECT_TRUE(refused.users.empty());
    EXPECT_EQ(WebConfigPath("web.yml", "/ew/params"), "/ew/params/web.yml");
    EXPECT_EQ(WebConfigPath("/etc/korvane/web.yml", "/ew/params"), "/etc/korvane/web.yml");
}

// A key under a pass phrase, loaded with a terminal at hand: a problem,
// never a prompt that waits for someone to type.
TEST_F(WebConfigTest, AKeyUnderAPassPhraseIsAProblemNotAPrompt) {
    const fs::path locked = dir_ / "locked.key";
    ASSERT_EQ(std::system(("openssl pkey -in " + (dir_ / "server.key").string() +
                           " -aes256 -passout pass:abcd -out " + locked.string() + " 2>>" +
                           (dir_ / "openssl.out").string())
                              .c_str()),
              0);
    ::chmod(locked.c_str(), 0600);
    const std::string web = Write(
        "locked.yml", "tls_server_config:\n  cert_file: server.crt\n  key_file: locked.key\n");
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::vector<std::string> problems;
        LoadWebSecurity(web, problems);
        for (const std::string& problem : problems) {
            std::printf("%s\n", problem.c_str());
        }
        std::fflush(stdout);
        _exit(problems.size() == 1 ? 0 : 1);
    }
    // What the child shows on its terminal until it ends, or a minute passes.
    std::string shown;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (pollfd ready{terminal, POLLIN, 0}; std::chrono::steady_clock::now() < end;) {
        if (::poll(&ready, 1, 100) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = ::read(terminal, buffer, sizeof buffer);
        if (got <= 0) {
            break;  // the child has ended and closed its side
        }
        shown.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ::close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    EXPECT_NE(shown.find("key_file " + locked.string() + " is under a pass phrase"),
              std::string::npos)
        << shown;
}

using Verdict = BasicAuth::Verdict;

// The verdict, at once or from a worker; whether it came at once, and the
// thread that gave it.
struct Decision {
    std::optional<Verdict> verdict;
    bool atOnce = false;
    std::thread::id thread;
};

Decision Decide(BasicAuth& auth, const std::optional<std::string>& header) {
    auto later = std::make_shared<std::promise<std::pair<Verdict, std::thread::id>>>();
    Decision decision;
    decision.thread = std::this_thread::get_id();
    decision.verdict = auth.Check(header, [later](Verdict verdict) {
        later->set_value({verdict, std::this_thread::get_id()});
    });
    decision.atOnce = decision.verdict.has_value();
    if (!decision.atOnce) {
        auto future = later->get_future();
        if (future.wait_for(std::chrono::seconds(60)) == std::future_status::ready) {
            std::tie(decision.verdict, decision.thread) = future.get();
        }
    }
    return decision;
}

std::string Basic(const std::string& pair) {
    return "Basic " + QByteArray::fromStdString(pair).toBase64().toStdString();
}

TEST_F(WebConfigTest, BasicAuthAgainstBcrypt) {
    BasicAuth auth({{"alice", aliceHash_}});
    EXPECT_TRUE(auth.Required());
    const std::string right = "alice:s3cret: with colon";
    struct Case {
        std::optional<std::string> header;
        bool allowed;
        bool hashed;  // decided by the hash, on a worker thread, the first time
    };
    const Case cases[] = {
        {"Basic YWxpY2U6czNjcmV0OiB3aXRoIGNvbG9u", true, true},      // alice:s3cret: with colon
        {"basic   YWxpY2U6czNjcmV0OiB3aXRoIGNvbG9u ", true, false},  // the same, remembered
        {"Basic YWxpY2U6czNjcmV0", false, true},                     // alice:s3cret
        {"Basic Ym9iOnMzY3JldDogd2l0aCBjb2xvbg==", false, true},     // bob, same password
        {Basic(right + "x"), false, true},
        {"Basic YWxpY2U=", false, false},  // no colon
        {"Basic !!!!", false, false},
        {"Basic YWxpY2U6czNjcmV0OiB3aXRoIGNvbG9", false, false},  // not a whole base64 text
        {"Bearer YWxpY2U6czNjcmV0OiB3aXRoIGNvbG9u", false, false},
        {"", false, false},
        {std::nullopt, false, false},
        // crypt stops at a NUL: what follows it must not ride on the right
        // password, and no control character is taken at all.
        {Basic(right + std::string(1, '\0') + "anything"), false, false},
        {Basic(right + "\r\n"), false, false},
        {Basic("ali\x01"
               "ce:" +
               right.substr(6)),
         false, false},
        {Basic(std::string("alice\0:", 7) + right.substr(6)), false, false},
        {Basic(right + "\x7f"), false, false},
    };
    for (int round = 0; round < 2; ++round) {  // the second from what was remembered
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "round " << round << ": " << c.header.value_or("(none)"));
            const Decision decision = Decide(auth, c.header);
            ASSERT_TRUE(decision.verdict.has_value()) << "no verdict";
            EXPECT_EQ(*decision.verdict, c.allowed ? Verdict::Allowed : Verdict::Refused);
            EXPECT_EQ(decision.atOnce, round == 1 || !c.hashed);
            if (!decision.atOnce) {
                EXPECT_NE(decision.thread, std::this_thread::get_id());
            }
        }
    }
    BasicAuth open({});
    EXPECT_FALSE(open.Required());
    EXPECT_EQ(Decide(open, std::nullopt).verdict, Verdict::Allowed);
}

// A flood of checks of a slow hash: never more at once than the workers,
// the rest waiting up to the bound and beyond it told busy at once; the
// caller's thread never waits for a hash.
TEST_F(WebConfigTest, PasswordChecksRunOnBoundedWorkers) {
    const std::string slow = testcerts::Bcrypt("slow", 14);
    const int kWorkers = 2;
    const int kWaiting = 3;
    auto auth = std::make_unique<BasicAuth>(std::map<std::string, std::string>{{"bob", slow}},
                                            kWorkers, kWaiting);
    std::mutex mutex;
    std::condition_variable done;
    std::set<std::thread::id> workers;
    int verdicts = 0;
    int allowed = 0;
    int taken = 0;
    int busy = 0;
    const int kChecks = 40;
    for (int i = 0; i < kChecks; ++i) {
        // Each a different password, so that none is remembered.
        const std::string header = Basic(i == 0 ? "bob:slow" : "bob:guess" + std::to_string(i));
        const std::optional<Verdict> now = auth->Check(header, [&](Verdict verdict) {
            std::lock_guard<std::mutex> lock(mutex);
            workers.insert(std::this_thread::get_id());
            allowed += verdict == Verdict::Allowed ? 1 : 0;
            ++verdicts;
            done.notify_all();
        });
        std::lock_guard<std::mutex> lock(mutex);
        if (now) {
            EXPECT_EQ(*now, Verdict::Busy);
            ++busy;
        } else {
            // Taken only while fewer than the bound were unanswered.
            EXPECT_LT(taken - verdicts, kWorkers + kWaiting) << "check " << i;
            ++taken;
        }
    }
    // A check of cost 14 takes most of a second; the calls take far less.
    EXPECT_GE(busy, 1);
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(
        done.wait_for(lock, std::chrono::seconds(120), [&] { return verdicts == kChecks - busy; }));
    EXPECT_EQ(allowed, 1);
    EXPECT_LE(workers.size(), 2u);
    EXPECT_EQ(workers.count(std::this_thread::get_id()), 0u);
    lock.unlock();
    // Gone while a check runs: its verdict is dropped, and the destructor
    // does not wait for the hash.
    EXPECT_FALSE(auth->Check(Basic("bob:late"), [](Verdict) { ADD_FAILURE() << "verdict after"; }));
    auth.reset();
}

TEST_F(WebConfigTest, HttpAnswersUnauthorizedWithAChallenge) {
    const auto facts = [] { return Facts{}; };
    auto answer = [&](const std::vector<std::string>& lines, Access access) {
        return AnswerHttpRequest(ParseHttpRequest(lines), facts, access);
    };
    const std::string refused = answer({"", "GET /metrics HTTP/1.1", "Host: x"}, Access::Refused);
    EXPECT_EQ(refused.substr(0, refused.find("\r\n")), "HTTP/1.1 401 Unauthorized");
    EXPECT_NE(refused.find("\r\nWWW-Authenticate: Basic realm=\"Korvane\", charset=\"UTF-8\"\r\n"),
              std::string::npos);
    // Nothing is told of what exists before the password is right.
    EXPECT_EQ(answer({"", "GET /nothing HTTP/1.1", "Host: x"}, Access::Refused)
                  .rfind("HTTP/1.1 401 Unauthorized\r\n", 0),
              0u);
    const std::string allowed = answer({"", "GET /metrics HTTP/1.1", "Host: x"}, Access::Allowed);
    EXPECT_EQ(allowed.substr(0, allowed.find("\r\n")), "HTTP/1.1 200 OK");
    const std::string busy = answer({"", "HEAD /metrics HTTP/1.1", "Host: x"}, Access::Busy);
    EXPECT_EQ(busy.substr(0, busy.find("\r\n")), "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(busy.find("\r\nRetry-After: 1\r\n"), std::string::npos);
    EXPECT_EQ(busy.substr(busy.size() - 4), "\r\n\r\n");  // HEAD: no body
    const HttpRequest twice =
        ParseHttpRequest({"", "GET /metrics HTTP/1.1", "Host: x", "Authorization: Basic right",
                          "Authorization: Basic wrong"});
    EXPECT_EQ(twice.status, 400);
}

// curl against a listener on the connection handling with TLS and the
// authorizer: its exit status and the HTTP status it printed.
struct CurlResult {
    // Stays apart from curl's own codes: -1 stands for a curl that did not exit normally.
    int exit = -1;
    std::string out;
};

// Started by fork and exec, not QProcess: Qt starts a child by a clone that
// shares this process's memory, and the thread sanitizer's interceptor runs
// its after-fork step both in that child and here, which leaves this thread
// ignored by its lock interceptors: each verdict of an authorizer's worker
// then looked like a race, and a race this thread finds went unreported.
// The loop serves the listener while curl talks to it.
CurlResult Curl(const QStringList& arguments) {
    std::vector<std::string> args{"curl", "-s",        "-S", "--max-time",  "20",
                                  "-o",   "/dev/null", "-w", "%{http_code}"};
    for (const QString& argument : arguments) {
        args.push_back(argument.toStdString());
    }
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    CurlResult result;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return result;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(out[1], 1);
        ::dup2(null, 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (pid > 0) {
        QEventLoop loop;
        QSocketNotifier readable(out[0], QSocketNotifier::Read);
        QObject::connect(&readable, &QSocketNotifier::activated, &loop, [&] {
            char buffer[256];
            const ssize_t got = ::read(out[0], buffer, sizeof buffer);
            if (got > 0) {
                result.out.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                loop.quit();  // curl has ended, or its output is lost
            }
        });
        loop.exec();
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
            result.exit = WEXITSTATUS(status);
        }
    }
    ::close(out[0]);
    return result;
}

TEST_F(WebConfigTest, TlsListenerWithPasswordsAndClientCertificates) {
    struct Setup {
        std::string tlsExtra;
        bool clientCertificates;
    };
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
        const std::shared_ptr<TlsServer> tls = TlsServer::Make(*config.tls, problems);
        ASSERT_TRUE(tls);
        // The loop that takes the verdicts outlives the checks: no verdict
        // goes out once the authorizer is gone.
        QObject loop;
        BasicAuth auth(config.users);
        std::vector<std::string> log;
        IpServerSettings defaults;
        defaults.port = 0;
        IpServer::Role role;
        role.name = "Metrics";
        role.defaults = defaults;
        role.streams = [&](int fd) { return tls->Accept(fd); };
        IpServer server([&](const std::string& line) { log.push_back(line); }, role);
        server.OnRequestReceived([&](int32_t& connection, const std::string&,
                                     std::vector<std::string>& lines) {
            const HttpRequest request = ParseHttpRequest(lines);
            auto reply = [&server, request](int32_t id, Verdict verdict) {
                const Access access =
                    verdict == Verdict::Allowed ? Access::Allowed : Access::Refused;
                server.SendReply(id, AnswerHttpRequest(
                                         request, [] { return Facts{}; }, access));
            };
            const int32_t id = connection;
            if (const auto now = auth.Check(request.authorization, [&loop, reply, id](Verdict v) {
                    QMetaObject::invokeMethod(&loop, [reply, id, v] { reply(id, v); });
                })) {
                reply(id, *now);
            }
        });
        server.StartServer(Write("settings.ini", "[Metrics]\nPort=0\n"), "Metrics");
        ASSERT_NE(server.ServerPort(), 0) << (log.empty() ? "" : log.back());
        const QString url = QString("https://127.0.0.1:%1/metrics").arg(server.ServerPort());
        const QString ca = QString::fromStdString((dir_ / "ca.crt").string());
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
            const CurlResult anonymous =
                Curl({"--cacert", ca, "-u", "alice:s3cret: with colon", url});
            EXPECT_NE(anonymous.exit, 0);
            EXPECT_EQ(anonymous.out, "000");
        }
        // Every connection ends, the refused ones too.
        for (int i = 0; i < 1000 && server.ClientCount() != 0; ++i) {
            QEventLoop wait;
            QTimer::singleShot(10, &wait, &QEventLoop::quit);
            wait.exec();
        }
        EXPECT_EQ(server.ClientCount(), 0u);
    }
}

}  // namespace
}  // namespace korvane::metrics
