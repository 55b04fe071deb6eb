// Korvane's metrics as a real Prometheus sees them: the demonstration
// installation under the start-up stand-in, korvane --headless with its
// metrics listener, and Prometheus scraping it every second. One module is
// made to hang; Prometheus's own answers show it go down, the restart
// counted, and the module back up. Real processes, real time.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "LiveMetrics.h"
#include "Process.h"
#include "TestCertificates.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Steady = std::chrono::steady_clock;
using livetest::Spawn;
using livetest::Stop;
using livetest::Until;
using livetest::WaitFor;

using namespace livemetrics;

class PrometheusTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "metrics_prometheus_test";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }

    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("korvane-prometheus-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "log");
        fs::create_directories(dir_ / "watched");
        std::ofstream(dir_ / "watched/a.dat") << "0123456789";
        const fs::path source = std::getenv("KV_SOURCE_DIR");
        fs::copy(source / "demo/params", dir_ / "params");
        // Both listeners on ports of their choosing; a watched directory; 5 s beats allowed
        // 15 s (a floor of 10 s).
        std::string ini = ReadAll(dir_ / "params/qzKorvane.ini");
        ini = std::regex_replace(ini, std::regex("Port=16070"), "Port=0");
        ini = std::regex_replace(ini, std::regex("\\[Metrics\\][^\\[]*"), "");
        ini = std::regex_replace(
            ini, std::regex("StatusRing=STATUS_RING\n"),
            "StatusRing=STATUS_RING\nAllowanceFloorSeconds=10\nWatchedDir=\"" +
                (dir_ / "watched").string() +
                "\",\"*.dat\", 1000000000, 0,False, 9999,False, 30,False,0,0,0,False,False,"
                "False\n");
        ini += "\n[Metrics]\nEnabled=True\nPort=0\nBindAddress=127.0.0.1\n";
        std::ofstream(dir_ / "params/qzKorvane.ini", std::ios::trunc) << ini;
        // A hung module ignores the stand-in's SIGTERM, and its SIGKILL comes
        // KillDelay later: 20 s after the restart request, so that the tests
        // end a hang themselves once what they show has been seen.
        std::string startstop = ReadAll(dir_ / "params/startstop_unix.d");
        startstop = std::regex_replace(startstop, std::regex("KillDelay +3"), "KillDelay 10");
        std::ofstream(dir_ / "params/startstop_unix.d", std::ios::trunc) << startstop;

        livetest::UseInstallation({"tools/standins", "manager/app"},
                                  "prom" + std::to_string(getpid()), (dir_ / "params").string(),
                                  (dir_ / "log").string());
    }

    void TearDown() override {
        if (browserCommands_ >= 0) {
            close(browserCommands_);
        }
        Stop(browser_, 20);
        Stop(prometheus_, 20);
        Stop(korvane_, 20);
        Stop(startstop_, 20);
        if (!HasFailure()) {
            fs::remove_all(dir_);
        } else {
            std::printf("kept for a look: %s\n", dir_.c_str());
        }
    }

    // The port Korvane's log names for the listener, 0 before it is known.
    int LoggedPort(const std::string& listener) {
        return livemetrics::LoggedPort(dir_ / "log", listener);
    }

    QUrl Korvane(const std::string& path) const { return LocalUrl(metricsPort_, path); }

    // Starts Prometheus on a free port with a scrape of Korvane every second
    // (with the scrape options given, e.g. TLS) and the example rules; true
    // once it is ready.
    bool StartPrometheus(const std::string& scrapeOptions = "") {
        const fs::path config = dir_ / "prometheus.yml";
        return StartOnFreePort(
            [&](int port) {
                std::ofstream(config, std::ios::trunc)
                    << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                       "  evaluation_interval: 1s\n"
                    << "rule_files:\n  - " << std::getenv("KV_SOURCE_DIR")
                    << "/docs/prometheus/korvane-rules.yml\n"
                    << "scrape_configs:\n  - job_name: korvane\n"
                    << scrapeOptions
                    << "    static_configs:\n"
                       "      - targets: ['127.0.0.1:"
                    << metricsPort_ << "']\n";
                return std::vector<std::string>{
                    "prometheus", "--config.file=" + config.string(),
                    "--storage.tsdb.path=" + (dir_ / "tsdb").string(),
                    "--web.listen-address=127.0.0.1:" + std::to_string(port)};
            },
            "/-/ready", dir_ / "prometheus.out", prometheus_, promPort_);
    }

    QUrl PromUrl(const std::string& path,
                 const std::vector<std::pair<std::string, std::string>>& query) const {
        return LocalUrl(promPort_, path, query);
    }

    json Query(const std::string& expression) { return PromQuery(promPort_, expression); }

    // Every line of Korvane's log folder.
    std::string LogText() const {
        std::string all;
        for (const auto& entry : fs::directory_iterator(dir_ / "log")) {
            all += ReadAll(entry.path());
        }
        return all;
    }

    // The stand-in and Korvane started on the installation, Korvane's output
    // in the file.
    void StartInstallation(const fs::path& output) {
        startstop_ = Spawn({"kv-startstop", "startstop_unix.d"}, dir_ / "startstop.out");
        ASSERT_TRUE(Until(30, [&] { return ChildrenWith(startstop_, "pick_ew.d").size() == 1; }));
        korvane_ = Spawn({"korvane", "--headless", "qzKorvane.ini"}, output);
    }

    // Korvane supervises: once its remote status says the picker runs, the
    // picker hangs, and Korvane asks for its restart within its allowance
    // (15 s) and 5 s. Then the hang ends.
    void HungPickerIsRestartedOnTime() {
        int statusPort = 0;
        ASSERT_TRUE(Until(60, [&] { return (statusPort = LoggedPort("Remote status")) != 0; }));
        ASSERT_TRUE(Until(60, [&] {
            return Exchange(statusPort, "SENDLATEST\r\n\r\n")
                       .find("\rExecuting=kv-module pick_ew.d\r") != std::string::npos;
        })) << LogText();
        const std::vector<pid_t> pick = ChildrenWith(startstop_, "pick_ew.d");
        ASSERT_EQ(pick.size(), 1u);
        ASSERT_GT(pick[0], 0);
        ASSERT_EQ(kill(pick[0], SIGUSR1), 0);
        const auto hung = Steady::now();
        const std::string request = "Sending restart command for kv-module pick_ew.d";
        ASSERT_TRUE(Until(180, [&] { return LogText().find(request) != std::string::npos; }))
            << LogText();
        const auto after = std::chrono::duration_cast<std::chrono::seconds>(Steady::now() - hung);
        EXPECT_LE(after.count(), 15 + 5)
            << "the restart request came " << after.count() << " s after the hang";
        EXPECT_EQ(ChildrenWith(startstop_, "pick_ew.d"), pick);
        kill(pick[0], SIGUSR2);
    }

    // Why status_page_browser.py cannot run here, empty when it can.
    static std::string BrowserMissing() {
        for (const char* tool : {"/usr/bin/chromium", "/usr/bin/chromedriver"}) {
            if (access(tool, X_OK) != 0) {
                return std::string(tool) + " is missing (Debian's chromium and chromium-driver)";
            }
        }
        if (std::system("/usr/bin/python3 -c 'import selenium' 2>/dev/null") != 0) {
            return "python3-selenium is missing";
        }
        return "";
    }

    // Opens the address in headless Chromium (status_page_browser.py): what the page shows
    // goes to browser.out, one line per change; Say gives the script its commands.
    void OpenBrowser(const std::string& url) {
        int commands[2];
        ASSERT_EQ(pipe2(commands, O_CLOEXEC), 0);
        const std::string script =
            std::string(std::getenv("KV_SOURCE_DIR")) + "/tests/metrics/status_page_browser.py";
        browser_ = Spawn({"/usr/bin/python3", script, url, std::to_string(commands[0])}, Shown(),
                         commands[0]);
        close(commands[0]);
        browserCommands_ = commands[1];
        ASSERT_GT(browser_, 0);
    }
    bool Say(const std::string& command) const {
        const std::string line = command + "\n";
        return write(browserCommands_, line.data(), line.size()) ==
               static_cast<ssize_t>(line.size());
    }
    // Ends the browser with the quit command; true when it ended in order.
    bool QuitBrowser() {
        const bool said = Say("quit");
        close(browserCommands_);
        browserCommands_ = -1;
        const bool ended = WaitFor(browser_, 60) == 0;
        browser_ = -1;
        return said && ended;
    }
    fs::path Shown() const { return dir_ / "browser.out"; }
    bool Shows(const std::string& text) const {
        return ReadAll(Shown()).find(text) != std::string::npos;
    }

    fs::path dir_;
    pid_t startstop_ = -1;
    pid_t korvane_ = -1;
    pid_t prometheus_ = -1;
    pid_t browser_ = -1;
    int browserCommands_ = -1;
    int metricsPort_ = 0;
    int promPort_ = 0;
};

TEST_F(PrometheusTest, HungModuleGoesDownIsRestartedAndComesBack) {
    // The stand-in and the third module beat sooner than the demonstration's
    // 15 s and 10 s, so that every module is up soon after Korvane has
    // loaded; the binder every 2 s, so that its ring carries a few messages
    // within the test's half minute.
    Rewrite(dir_ / "params/startstop_unix.d", "HeartbeatInt +15", "HeartbeatInt 3");
    Rewrite(dir_ / "params/eqproc.d", "HeartBeatInt=10", "HeartBeatInt=5");
    Rewrite(dir_ / "params/binder_ew.d", "HeartbeatInt +5", "HeartbeatInt 2");
    const double started = static_cast<double>(std::time(nullptr));
    startstop_ = Spawn({"kv-startstop", "startstop_unix.d"}, dir_ / "startstop.out");
    ASSERT_TRUE(Until(30, [&] { return ChildrenWith(startstop_, "pick_ew.d").size() == 1; }));
    korvane_ = Spawn({"korvane", "--headless", "qzKorvane.ini"}, dir_ / "korvane.out");
    ASSERT_TRUE(Until(60, [&] { return (metricsPort_ = LoggedPort("Metrics")) != 0; }));
    EXPECT_NE(LoggedPort("Remote status"), metricsPort_);

    // Korvane's own text passes Prometheus's linter.
    const Answer text = Get(Korvane("/metrics"));
    ASSERT_EQ(text.status, 200);
    {
        std::ofstream(dir_ / "scrape.txt") << text.body;
        const std::string lint = "promtool check metrics < " + (dir_ / "scrape.txt").string() +
                                 " > " + (dir_ / "lint.out").string() + " 2>&1";
        EXPECT_EQ(std::system(lint.c_str()), 0) << ReadAll(dir_ / "lint.out");
        EXPECT_EQ(ReadAll(dir_ / "lint.out"), "");
    }
    EXPECT_EQ(Get(Korvane("/nothing")).status, 404);

    ASSERT_TRUE(StartPrometheus()) << ReadAll(dir_ / "prometheus.out");
    const std::string pickUp = R"(korvane_module_up{input_file="pick_ew.d"})";
    // Every module beats: all four up, as Prometheus has it.
    ASSERT_TRUE(Until(90, [&] {
        const json answer = Query("sum(korvane_module_up)");
        return OneValue(answer) == "4";
    })) << Query("korvane_module_up").dump();
    const auto allUp = Steady::now();
    json answer = Query(pickUp);
    std::printf("Before the hang, %s:\n%s\n", pickUp.c_str(), answer.dump().c_str());
    EXPECT_EQ(answer.at("data").at("result").at(0).at("metric").at("job"), "korvane");

    // The module hangs: it stops beating (and ignores SIGTERM).
    const std::vector<pid_t> pick = ChildrenWith(startstop_, "pick_ew.d");
    ASSERT_EQ(pick.size(), 1u);
    ASSERT_GT(pick[0], 0);
    ASSERT_EQ(kill(pick[0], SIGUSR1), 0);

    // Allowance of a 5 s heartbeat: 15 s; then the restart request, and
    // down until the hang ends once the restart was requested: the module
    // reads the flag of the request and ends, and the stand-in starts it again.
    std::string hung;
    ASSERT_TRUE(Until(120, [&] {
        answer = Query(pickUp);
        if (OneValue(answer) == "0") {
            hung = answer.dump();
            return true;
        }
        return false;
    })) << Query(pickUp).dump();
    std::printf("During the hang, %s:\n%s\n", pickUp.c_str(), hung.c_str());
    const json age = Query(R"(korvane_module_heartbeat_age_seconds{input_file="pick_ew.d"})");
    std::printf("Its heartbeat age:\n%s\n", age.dump().c_str());
    EXPECT_GT(std::stod(OneValue(age)), 15);
    const std::string pickRestarts =
        R"(korvane_module_restart_requests_total{input_file="pick_ew.d"})";
    ASSERT_TRUE(Until(60, [&] { return OneValue(Query(pickRestarts)) == "1"; }))
        << Query(pickRestarts).dump();
    // Every dashboard query is valid PromQL and, while the module is down,
    // finds its series (those that draw only what is wrong among them): the
    // alert list once the rules have been evaluated with the module down.
    EXPECT_EQ(SettledDashboardFaults(promPort_, std::getenv("KV_SOURCE_DIR")),
              std::vector<std::string>{});
    ASSERT_EQ(ChildrenWith(startstop_, "pick_ew.d"), pick);
    ASSERT_EQ(kill(pick[0], SIGUSR2), 0);

    ASSERT_TRUE(Until(60, [&] { return OneValue(Query(pickUp)) == "1"; }));
    answer = Query(pickUp);
    std::printf("After the restart, %s:\n%s\n", pickUp.c_str(), answer.dump().c_str());
    const json restarts = Query("korvane_module_restart_requests_total");
    std::printf("Restart requests:\n%s\n", restarts.dump().c_str());
    ASSERT_EQ(restarts.at("data").at("result").size(), 4u);
    for (const json& series : restarts.at("data").at("result")) {
        const bool isPick = series.at("metric").at("input_file") == "pick_ew.d";
        EXPECT_EQ(series.at("value").at(1), isPick ? "1" : "0") << series.dump();
    }
    // The whole story in Prometheus's store: up, then down, then up again.
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(Steady::now() - allUp);
    const json story = Query(pickUp + "[" + std::to_string(since.count()) + "s]");
    std::string values;
    std::printf("Stored samples of %s, each change:\n", pickUp.c_str());
    for (const json& point : story.at("data").at("result").at(0).at("values")) {
        const std::string v = point.at(1);
        if (values.empty() || values.back() != v[0]) {
            values += v;
            std::printf("  %s at %.3f\n", v.c_str(), point.at(0).get<double>());
        }
    }
    EXPECT_EQ(values, "101");
    EXPECT_EQ(ChildrenWith(startstop_, "pick_ew.d").size(), 1u);

    // The example rules load and evaluate on the real series.
    const Answer rules = Get(PromUrl("/api/v1/rules", {}));
    ASSERT_EQ(rules.status, 200);
    const json loaded = json::parse(rules.body);
    size_t ruleCount = 0;
    for (const json& group : loaded.at("data").at("groups")) {
        for (const json& rule : group.at("rules")) {
            ++ruleCount;
            EXPECT_EQ(rule.at("health"), "ok") << rule.dump();
        }
    }
    const std::string ruleFile =
        ReadAll(fs::path(std::getenv("KV_SOURCE_DIR")) / "docs/prometheus/korvane-rules.yml");
    size_t written = 0;
    for (const char* kind : {"- alert: ", "- record: "}) {
        for (size_t at = 0; (at = ruleFile.find(kind, at)) != std::string::npos; ++at) {
            ++written;
        }
    }
    EXPECT_EQ(ruleCount, written) << rules.body;

    // The JSON status, field by field.
    const Answer status = Get(Korvane("/status.json"));
    ASSERT_EQ(status.status, 200);
    const json facts = json::parse(status.body);
    EXPECT_EQ(facts.at("korvane").at("version"), KORVANE_VERSION);
    const double startTime = facts.at("korvane").at("start_time_seconds");
    EXPECT_GE(startTime, started - 1);
    EXPECT_LE(startTime, static_cast<double>(std::time(nullptr)));
    const std::vector<std::vector<std::string>> modules = {
        {"MOD_STARTSTOP", "startstop", "startstop_unix.d"},
        {"MOD_PICK_EW", "kv-module", "pick_ew.d"},
        {"MOD_BINDER_EW", "kv-module", "binder_ew.d"},
        {"MOD_EQPROC", "kv-module", "eqproc.d"},
    };
    ASSERT_EQ(facts.at("modules").size(), modules.size());
    for (size_t i = 0; i < modules.size(); ++i) {
        const json& m = facts.at("modules").at(i);
        SCOPED_TRACE(modules[i][2]);
        EXPECT_EQ(m.at("module"), modules[i][0]);
        EXPECT_EQ(m.at("program"), modules[i][1]);
        EXPECT_EQ(m.at("input_file"), modules[i][2]);
        EXPECT_EQ(m.at("up"), true);
        EXPECT_GE(m.at("heartbeat_age_seconds").get<double>(), 0);
        EXPECT_LT(m.at("heartbeat_age_seconds").get<double>(), 60);
        EXPECT_EQ(m.at("restart_requests_total"), i == 1 ? 1 : 0);
        // Only the picker sends traffic besides its heartbeats, and the start-up program its
        // table of processes, which Korvane asks for at its start.
        EXPECT_EQ(m.at("last_message_age_seconds").is_number(), i <= 1) << m.dump();
    }
    const std::vector<std::string> rings = {"WAVE_RING", "PICK_RING", "HYPO_RING", "STATUS_RING"};
    ASSERT_EQ(facts.at("rings").size(), rings.size());
    for (size_t i = 0; i < rings.size(); ++i) {
        const json& r = facts.at("rings").at(i);
        EXPECT_EQ(r.at("ring"), rings[i]);
        EXPECT_TRUE(r.at("received_messages_total").is_number_unsigned());
        EXPECT_GE(r.at("received_bytes_total").get<uint64_t>(),
                  r.at("received_messages_total").get<uint64_t>());
    }
    // Heartbeats and picks, less what the hung picker did not send: in the half minute since
    // Korvane has loaded, the binder's 2 s beats and the picker's picks every 2 s before its hang
    // and after its restart.
    EXPECT_GT(facts.at("rings").at(1).at("received_messages_total").get<uint64_t>(), 10u);
    EXPECT_GE(facts.at("rings").at(1).at("message_kinds"), 3);  // two beaters and the picks
    ASSERT_EQ(facts.at("watched_directories").size(), 1u);
    const json& watched = facts.at("watched_directories").at(0);
    EXPECT_EQ(watched.at("directory"), (dir_ / "watched").string());
    EXPECT_EQ(watched.at("mask"), "*.dat");
    // Cleaned once the hourly timer found a minute past 2, or not yet.
    if (!watched.at("last_cleaning_success").is_null()) {
        EXPECT_EQ(watched.at("last_cleaning_success"), true);
        EXPECT_EQ(watched.at("files"), 1);
        EXPECT_EQ(watched.at("bytes"), 10);
    }
}

// Korvane closed to strangers: TLS and a password from a web configuration
// file. The real Prometheus scrapes it with its own scrape options; curl
// without the password, with a wrong one, or without TLS is refused.
TEST_F(PrometheusTest, PrometheusScrapesOverTlsWithBasicAuthAndStrangersAreRefused) {
    const fs::path tls = dir_ / "tls";
    fs::create_directories(tls);
    ASSERT_TRUE(testcerts::Make(tls)) << ReadAll(tls / "openssl.out");
    std::ofstream(tls / "web.yml")
        << "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
        << "basic_auth_users:\n  prometheus: '" << testcerts::Bcrypt("scrape pass") << "'\n";
    std::ofstream(dir_ / "params/qzKorvane.ini", std::ios::app)
        << "WebConfigFile=" << (tls / "web.yml").string() << "\n";
    std::ofstream(tls / "password") << "scrape pass";

    startstop_ = Spawn({"kv-startstop", "startstop_unix.d"}, dir_ / "startstop.out");
    ASSERT_TRUE(Until(30, [&] { return ChildrenWith(startstop_, "pick_ew.d").size() == 1; }));
    korvane_ = Spawn({"korvane", "--headless", "qzKorvane.ini"}, dir_ / "korvane.out");
    ASSERT_TRUE(Until(60, [&] { return (metricsPort_ = LoggedPort("Metrics")) != 0; }))
        << ReadAll(dir_ / "korvane.out");

    ASSERT_TRUE(StartPrometheus(
        "    scheme: https\n    tls_config:\n      ca_file: " + (tls / "ca.crt").string() +
        "\n    basic_auth:\n      username: prometheus\n"
        "      password_file: " +
        (tls / "password").string() + "\n"))
        << ReadAll(dir_ / "prometheus.out");
    ASSERT_TRUE(Until(60, [&] { return OneValue(Query(R"(up{job="korvane"})")) == "1"; }))
        << Query(R"(up{job="korvane"})").dump() << ReadAll(dir_ / "prometheus.out");
    const json info = Query("korvane_installation_info");
    std::printf("Scraped over TLS with basic auth:\n%s\n", info.dump().c_str());
    ASSERT_EQ(info.at("data").at("result").size(), 1u);
    EXPECT_EQ(info.at("data").at("result").at(0).at("metric").at("installation"), "INST_DEMO");

    auto curl = [&](const std::string& arguments) {
        const std::string out = (dir_ / "curl.out").string();
        const std::string command = "curl -s -o /dev/null -w '%{http_code}' --max-time 20 " +
                                    arguments + " > " + out + " 2>&1";
        const int status = std::system(command.c_str());
        return std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + " " + ReadAll(out);
    };
    const std::string https = "https://127.0.0.1:" + std::to_string(metricsPort_) + "/metrics";
    const std::string ca = "--cacert " + (tls / "ca.crt").string() + " ";
    EXPECT_EQ(curl(ca + "-u 'prometheus:scrape pass' " + https), "0 200");
    EXPECT_EQ(curl(ca + https), "0 401");
    EXPECT_EQ(curl(ca + "-u prometheus:guess " + https), "0 401");
    EXPECT_EQ(curl(ca + "-u 'prometheus:scrape pass' https://127.0.0.1:" +
                   std::to_string(metricsPort_) + "/status.json"),
              "0 200");
    // Plain HTTP gets no answer at all; an unknown certificate is refused.
    const std::string plain =
        curl("-u 'prometheus:scrape pass' http://127.0.0.1:" + std::to_string(metricsPort_) +
             "/metrics");
    EXPECT_NE(plain.rfind("0 ", 0), 0u) << plain;
    EXPECT_NE(plain.find("000"), std::string::npos) << plain;
    EXPECT_EQ(curl("-u 'prometheus:scrape pass' " + https), "60 000");

    // A key that others may read: the listener is not opened at all, and
    // the operator is told why on standard error.
    Stop(prometheus_, 20);
    ASSERT_EQ(Stop(korvane_, 20), 0);
    ASSERT_EQ(::chmod((tls / "server.key").c_str(), 0644), 0);
    korvane_ = Spawn({"korvane", "--headless", "qzKorvane.ini"}, dir_ / "korvane-open-key.out");
    ASSERT_TRUE(Until(60, [&] {
        return ReadAll(dir_ / "korvane-open-key.out").find("the metrics server is not started") !=
               std::string::npos;
    })) << ReadAll(dir_ / "korvane-open-key.out");
    EXPECT_NE(ReadAll(dir_ / "korvane-open-key.out").find("is open to others (mode 0644)"),
              std::string::npos);
    EXPECT_EQ(curl("-u 'prometheus:scrape pass' http://127.0.0.1:" + std::to_string(metricsPort_) +
                   "/metrics"),
              "7 000");
}

// Web configurations that once froze, aborted or blocked Korvane and its
// check: each is a problem the check lists (exit status 1) and Korvane says
// at start, with the listener closed, while it supervises on time.
TEST_F(PrometheusTest, WebConfigurationsThatCouldHoldKorvaneAreToldAndItSupervises) {
    const fs::path web = dir_ / "params/web.yml";
    std::ofstream(dir_ / "params/qzKorvane.ini", std::ios::app) << "WebConfigFile=web.yml\n";
    std::ofstream(dir_ / "params/korvane.key") << "not read";
    ::chmod((dir_ / "params/korvane.key").c_str(), 0600);
    ASSERT_EQ(::mkfifo((dir_ / "params/korvane.crt").c_str(), 0600), 0);
    // Once a hash of a day's work for each password checked.
    std::string cost31 = testcerts::Bcrypt("scrape pass");
    cost31.replace(4, 2, "31");
    struct Case {
        const char* name;
        std::string text;
        std::string problem;
    };
    const Case cases[] = {
        {"cost", "basic_auth_users:\n  prometheus: '" + cost31 + "'\n",
         "basic_auth_users: the hash of prometheus has the cost 31"},
        {"key", "? [a, b]: c\n", "a key is a mapping, not a name"},
        {"fifo", "tls_server_config:\n  cert_file: korvane.crt\n  key_file: korvane.key\n",
         "cert_file " + (dir_ / "params/korvane.crt").string() +
             " cannot be read: a FIFO, not a regular file"},
    };
    const std::string tool = std::string(std::getenv("KV_BINARY_DIR")) +
                             "/tools/korvane-check-config/korvane-check-config";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(web, std::ios::trunc) << c.text;
        const std::string problem =
            "[Metrics] web configuration file " + web.string() + ": " + c.problem;
        for (const std::vector<std::string>& check :
             {std::vector<std::string>{"korvane", "--check-config", "qzKorvane.ini"},
              std::vector<std::string>{tool, "qzKorvane.ini"}}) {
            const fs::path out = dir_ / (std::string(c.name) + "-" +
                                         fs::path(check[0]).filename().string() + ".out");
            pid_t pid = Spawn(check, out.string());
            const int status = WaitFor(pid, 60);  // a check that waits on the FIFO never ends
            EXPECT_EQ(status, 1) << check[0] << ":\n" << ReadAll(out);
            EXPECT_NE(ReadAll(out).find(problem), std::string::npos) << ReadAll(out);
            if (status == -1) {
                Stop(pid, 5);
            }
        }
        const fs::path out = dir_ / (std::string(c.name) + "-korvane.out");
        StartInstallation(out);
        ASSERT_TRUE(Until(60, [&] {
            return ReadAll(out).find("the metrics server is not started") != std::string::npos;
        })) << ReadAll(out);
        EXPECT_NE(ReadAll(out).find("korvane: " + problem), std::string::npos) << ReadAll(out);
        EXPECT_NE(LogText().find(problem), std::string::npos) << LogText();
        HungPickerIsRestartedOnTime();
        StopAll({&korvane_, &startstop_}, 20);
        fs::remove_all(dir_ / "log");
        fs::create_directories(dir_ / "log");
    }
}

// A flood of scrapes with wrong passwords against a hash of the highest
// cost taken: they wait for their answers, some are told to come back
// later, and meanwhile the remote status answers and a hung module is asked
// to restart on time. The right password still opens the listener.
TEST_F(PrometheusTest, SlowPasswordChecksDelayScrapesNeverTheSupervisor) {
    std::ofstream(dir_ / "params/web.yml")
        << "basic_auth_users:\n  prometheus: '" << testcerts::Bcrypt("scrape pass", 17) << "'\n";
    // More clients of one address than the checks that may wait.
    std::ofstream(dir_ / "params/qzKorvane.ini", std::ios::app)
        << "WebConfigFile=web.yml\nMaxClientsPerAddress=16\n";
    StartInstallation(dir_ / "korvane.out");
    ASSERT_TRUE(Until(60, [&] { return (metricsPort_ = LoggedPort("Metrics")) != 0; }))
        << ReadAll(dir_ / "korvane.out");
    auto scrape = [&](const std::string& password) {
        const std::string credentials =
            QByteArray::fromStdString("prometheus:" + password).toBase64().toStdString();
        const std::string answer = Exchange(
            metricsPort_,
            "GET /metrics HTTP/1.0\r\nAuthorization: Basic " + credentials + "\r\n\r\n", 60);
        return answer.size() >= 12 ? std::atoi(answer.substr(9, 3).c_str()) : 0;
    };
    // Twelve clients at once, each asking again 50 ms after its answer.
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::map<int, int> statuses;
    std::vector<std::thread> flood;
    for (int client = 0; client < 12; ++client) {
        flood.emplace_back([&, client] {
            for (int i = 0; i < 2000 && !stop; ++i) {
                const int status =
                    scrape("guess " + std::to_string(client) + "." + std::to_string(i));
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    ++statuses[status];
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    HungPickerIsRestartedOnTime();
    stop = true;
    for (std::thread& client : flood) {
        client.join();
    }
    std::printf("Answers to the flood, by status:");
    for (const auto& [status, count] : statuses) {
        std::printf(" %d: %d", status, count);
    }
    std::printf("\n");
    EXPECT_GE(statuses[401], 1);
    EXPECT_GE(statuses[503], 1);
    EXPECT_EQ(statuses[200], 0);
    ASSERT_TRUE(Until(120, [&] { return scrape("scrape pass") == 200; }));
}

// The status page in a real browser (headless Chromium driven by Selenium):
// a module that hangs turns from up to silent to restart requested and back
// to up, and the page says so when Korvane stops answering.
TEST_F(PrometheusTest, StatusPageInABrowserFollowsAHangAndKorvanesEnd) {
    if (const std::string missing = BrowserMissing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    // Every module beats every 2 s: all are up soon after Korvane has loaded,
    // and the picker shows silent from 4 s after its last heartbeat (two
    // intervals) until its allowance of 12 s (the floor of 10 s and one
    // interval) is up, through two refreshes of the page at least.
    Rewrite(dir_ / "params/pick_ew.d", "HeartBeatInt +5", "HeartBeatInt 2");
    Rewrite(dir_ / "params/binder_ew.d", "HeartbeatInt +5", "HeartbeatInt 2");
    Rewrite(dir_ / "params/eqproc.d", "HeartBeatInt=10", "HeartBeatInt=2");
    startstop_ = Spawn({"kv-startstop", "startstop_unix.d"}, dir_ / "startstop.out");
    ASSERT_TRUE(Until(30, [&] { return ChildrenWith(startstop_, "pick_ew.d").size() == 1; }));
    korvane_ = Spawn({"korvane", "--headless", "qzKorvane.ini"}, dir_ / "korvane.out");
    ASSERT_TRUE(Until(60, [&] { return (metricsPort_ = LoggedPort("Metrics")) != 0; }));

    ASSERT_NO_FATAL_FAILURE(OpenBrowser(Korvane("/").toString().toStdString()));
    const fs::path shown = Shown();
    const std::string pick = "module kv-module pick_ew.d: ";
    ASSERT_TRUE(Until(120, [&] { return Shows(pick + "up [state green]"); })) << ReadAll(shown);
    ASSERT_TRUE(Until(60, [&] {
        return Shows("module kv-module binder_ew.d: up") && Shows("module kv-module eqproc.d: up");
    })) << ReadAll(shown);

    const std::vector<pid_t> hung = ChildrenWith(startstop_, "pick_ew.d");
    ASSERT_EQ(hung.size(), 1u);
    ASSERT_GT(hung[0], 0);
    ASSERT_EQ(kill(hung[0], SIGUSR1), 0);
    ASSERT_TRUE(Until(60, [&] { return Shows(pick + "silent for"); })) << ReadAll(shown);
    ASSERT_TRUE(Until(120, [&] { return Shows(pick + "restart requested"); })) << ReadAll(shown);
    ASSERT_TRUE(Say("screenshot " + (dir_ / "status-page-hang.png").string()));
    ASSERT_TRUE(Until(60, [&] { return Shows("saved "); })) << ReadAll(shown);
    // The hang ends: the module reads the flag of the requested restart and
    // ends, and the stand-in starts it again: up once more.
    ASSERT_EQ(ChildrenWith(startstop_, "pick_ew.d"), hung);
    ASSERT_EQ(kill(hung[0], SIGUSR2), 0);
    const std::string text = ReadAll(shown);
    const size_t requested = text.find(pick + "restart requested");
    ASSERT_TRUE(Until(120, [&] {
        return ReadAll(shown).find(pick + "up [state green]", requested) != std::string::npos;
    })) << ReadAll(shown);
    EXPECT_FALSE(Shows("error ")) << ReadAll(shown);

    // Korvane ends: the page says it stopped answering.
    Stop(korvane_, 20);
    ASSERT_TRUE(Until(60, [&] { return Shows("banner: Korvane stopped answering"); }))
        << ReadAll(shown);
    ASSERT_TRUE(Say("screenshot " + (dir_ / "status-page-stopped.png").string()));
    EXPECT_TRUE(QuitBrowser()) << ReadAll(shown);
    std::printf("What the page showed, each change:\n%s", ReadAll(shown).c_str());
    if (const char* keep = std::getenv("KV_SCREENSHOT_DIR")) {
        for (const char* name : {"status-page-hang.png", "status-page-stopped.png"}) {
            fs::copy_file(dir_ / name, fs::path(keep) / name, fs::copy_options::overwrite_existing);
        }
    }
}

// The status page opened with the user and password in its address, as a bookmark may hold them
// for a listener closed by a password: the page reads Korvane's answers all the same.
TEST_F(PrometheusTest, StatusPageInABrowserOpenedWithCredentialsInItsAddress) {
    if (const std::string missing = BrowserMissing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    std::ofstream(dir_ / "params/web.yml")
        << "basic_auth_users:\n  viewer: '" << testcerts::Bcrypt("page pass") << "'\n";
    std::ofstream(dir_ / "params/qzKorvane.ini", std::ios::app) << "WebConfigFile=web.yml\n";
    StartInstallation(dir_ / "korvane.out");
    ASSERT_TRUE(Until(60, [&] { return (metricsPort_ = LoggedPort("Metrics")) != 0; }))
        << ReadAll(dir_ / "korvane.out");
    // Without the password the page itself is refused.
    EXPECT_EQ(Get(Korvane("/")).status, 401);

    ASSERT_NO_FATAL_FAILURE(
        OpenBrowser("http://viewer:page%20pass@127.0.0.1:" + std::to_string(metricsPort_) + "/"));
    ASSERT_TRUE(Until(120, [&] { return Shows("module kv-module pick_ew.d: up [state green]"); }))
        << ReadAll(Shown());
    EXPECT_FALSE(Shows("does not answer")) << ReadAll(Shown());
    EXPECT_FALSE(Shows("error ")) << ReadAll(Shown());
    EXPECT_TRUE(QuitBrowser()) << ReadAll(Shown());
}

// A page whose Korvane never answered says so in its banner: the page opened from a file, where
// nothing answers.
TEST_F(PrometheusTest, StatusPageInABrowserThatNeverHadAnAnswerSaysSo) {
    if (const std::string missing = BrowserMissing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    const fs::path page = fs::path(std::getenv("KV_SOURCE_DIR")) / "manager/metrics/status.html";
    ASSERT_NO_FATAL_FAILURE(OpenBrowser("file://" + page.string()));
    ASSERT_TRUE(Until(60, [&] { return Shows("banner: Korvane does not answer ("); }))
        << ReadAll(Shown());
    EXPECT_TRUE(QuitBrowser()) << ReadAll(Shown());
    const std::string shown = ReadAll(Shown());
    EXPECT_EQ(shown.substr(shown.rfind("banner: ")).rfind("banner: Korvane does not answer (", 0),
              0u)
        << shown;
}

}  // namespace
