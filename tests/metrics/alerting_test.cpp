// A network's Korvanes watched by the real Prometheus and Alertmanager:
// installations on this machine, each with its start-up stand-in and its
// Korvane; one Prometheus (or the shipped pair) scraping them in the shipped
// job and evaluating the shipped rules; one Alertmanager (or two,
// clustered) with the shipped configuration, mailing to a local SMTP server.
// The Prometheus configurations are the shipped ones with this network's
// addresses. The durations of the rules and of the grouping, the intervals of
// the scrapes, the evaluations and the heartbeats and the allowance floor are
// shortened for the tests; nothing else is changed. Each test has a network of
// its own, so that they run side by side.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>
#include <nlohmann/json.hpp>

#include "../statusmailer/Inbox.h"
#include "LiveMetrics.h"
#include "Process.h"
#include "TestCertificates.h"

namespace {

namespace fs = std::filesystem;
using livetest::Spawn;
using livetest::Stop;
using livetest::Until;
using nlohmann::json;
using namespace livemetrics;

struct Installation {
    std::string name;  // INST_...
    fs::path dir;
    pid_t startstop = -1;
    pid_t korvane = -1;
    int metricsPort = 0;
    bool tls = false;  // its metrics served over TLS only
};

// A Prometheus or an Alertmanager.
struct Server {
    pid_t pid = -1;
    int port = 0;
    fs::path output;
};

struct Mail {
    std::string subject;
    std::string text;  // headers and body, soft line breaks undone
};

class AlertingTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "metrics_alerting_test";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }

    void SetUp() override {
        for (const char* tool :
             {"/usr/bin/prometheus", "/usr/bin/prometheus-alertmanager", "/usr/bin/amtool"}) {
            if (access(tool, X_OK) != 0) {
                GTEST_SKIP() << tool
                             << " is missing (Debian's prometheus and prometheus-alertmanager)";
            }
        }
        dir_ = fs::temp_directory_path() / ("korvane-alerting-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "mail");
        source_ = std::getenv("KV_SOURCE_DIR");
    }

    void TearDown() override {
        // A module left hung beats again, so that its stand-in ends it at once.
        std::vector<pid_t*> all = {&smtp_};
        for (std::vector<Server>* servers : {&prometheuses_, &alertmanagers_}) {
            for (Server& server : *servers) {
                all.push_back(&server.pid);
            }
        }
        for (Installation& i : installations_) {
            if (i.startstop > 0) {
                for (pid_t pid : Modules(i)) {
                    kill(pid, SIGUSR2);
                }
            }
            all.push_back(&i.korvane);
            all.push_back(&i.startstop);
        }
        StopAll(all, 20);
        if (dir_.empty()) {
            return;  // skipped
        }
        if (!HasFailure()) {
            fs::remove_all(dir_);
        } else {
            std::printf("kept for a look: %s\n", dir_.c_str());
        }
    }

    bool StartSmtp() {
        smtp_ = Spawn({"/usr/bin/python3", (source_ / "tests/statusmailer/smtp_server.py").string(),
                       (dir_ / "mail").string()},
                      (dir_ / "smtp.out").string());
        std::smatch match;
        const std::regex listening("listening ([0-9]+)");
        return Until(30, [&] {
            const std::string out = ReadAll(dir_ / "smtp.out");
            if (std::regex_search(out, match, listening)) {
                smtpPort_ = std::stoi(match[1]);
                return true;
            }
            return false;
        });
    }

    // The demonstration installation as INST_<name>, with its own rings; its
    // Korvane is started, and loads while the next installation is made.
    // Every module, the stand-in too, beats every 2 s or 3 s with a floor of
    // 6 s: a hung module is found 8 s after its last heartbeat, and modules
    // hung together are found within 2 s of each other, well within the
    // group's wait. A hung module ignores the stand-in's SIGTERM, and its
    // SIGKILL comes only KillDelay later, 30 s after the restart request: until
    // then a test ends the hang itself once what it shows has been seen.
    bool StartInstallation(const std::string& name, int id) {
        Installation i;
        i.name = "INST_" + name;
        i.dir = dir_ / name;
        fs::create_directories(i.dir / "log");
        fs::copy(source_ / "demo/params", i.dir / "params");
        const fs::path params = i.dir / "params";
        std::ofstream(params / "earthworm_global.d", std::ios::app)
            << " Installation  " << i.name << "  " << id << "\n";
        Rewrite(params / "qzKorvane.ini", "Port=16070", "Port=0");
        Rewrite(params / "qzKorvane.ini", "\\[Metrics\\][^\\[]*", "");
        Rewrite(params / "qzKorvane.ini", "MyIdentity=[^\n]*",
                "MyIdentity=\"" + name + " network\"");
        Rewrite(params / "qzKorvane.ini", "StatusRing=STATUS_RING\n",
                "StatusRing=STATUS_RING\nAllowanceFloorSeconds=6\n");
        std::ofstream(params / "qzKorvane.ini", std::ios::app)
            << "\n[Metrics]\nEnabled=True\nPort=0\nBindAddress=127.0.0.1\n";
        i.tls = std::find(tls_.begin(), tls_.end(), name) != tls_.end();
        if (i.tls) {
            const fs::path tls = dir_ / "tls";
            if (!fs::exists(tls / "web.yml")) {
                fs::create_directories(tls);
                if (!testcerts::Make(tls)) {
                    return false;
                }
                std::ofstream(tls / "web.yml")
                    << "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";
            }
            std::ofstream(params / "qzKorvane.ini", std::ios::app)
                << "WebConfigFile=" << (tls / "web.yml").string() << "\n";
        }
        Rewrite(params / "startstop_unix.d", "KillDelay +3",
                "KillDelay " + std::to_string(killDelay_));
        Rewrite(params / "startstop_unix.d", "HeartbeatInt +15", "HeartbeatInt 3");
        Rewrite(params / "pick_ew.d", "HeartBeatInt +5", "HeartBeatInt 2");
        Rewrite(params / "binder_ew.d", "HeartbeatInt +5", "HeartbeatInt 2");
        Rewrite(params / "eqproc.d", "HeartBeatInt=10", "HeartBeatInt=2");

        UseEnvironment(i);
        i.startstop =
            Spawn({"kv-startstop", "startstop_unix.d"}, (i.dir / "startstop.out").string());
        installations_.push_back(i);
        Installation& added = installations_.back();
        if (!Until(30, [&] { return Modules(added).size() == 3; })) {
            return false;
        }
        added.korvane =
            Spawn({"korvane", "--headless", "qzKorvane.ini"}, (i.dir / "korvane.out").string());
        return added.korvane > 0;
    }

    // Each installation's programs get its environment when they start.
    void UseEnvironment(const Installation& i) const {
        livetest::UseInstallation({"tools/standins", "manager/app"},
                                  "alert" + i.dir.filename().string() + std::to_string(getpid()),
                                  (i.dir / "params").string(), (i.dir / "log").string());
        setenv("EW_INSTALLATION", i.name.c_str(), 1);
    }

    // Starts the installation's Korvane again after it ended, on the port it
    // had, so that Prometheus scrapes it as the same target, and giving the
    // version (none: the built one); returns once Prometheus scrapes it.
    void RestartKorvane(Installation& i, const std::string& version) {
        Rewrite(i.dir / "params/qzKorvane.ini", "\\[Metrics\\]\nEnabled=True\nPort=0\n",
                "[Metrics]\nEnabled=True\nPort=" + std::to_string(i.metricsPort) + "\n");
        UseEnvironment(i);
        if (!version.empty()) {
            setenv("KV_TEST_VERSION", version.c_str(), 1);
        }
        i.korvane = Spawn({"korvane", "--headless", "qzKorvane.ini"},
                          (i.dir / ("korvane" + std::to_string(++restarts_) + ".out")).string());
        unsetenv("KV_TEST_VERSION");
        ASSERT_GT(i.korvane, 0);
        ASSERT_TRUE(Until(60, [&] { return OneValue(PromQuery(promPort_, Up(i))) == "1"; }))
            << PromQuery(promPort_, Up(i)).dump();
    }

    static std::string Up(const Installation& i) {
        return "up{instance=\"127.0.0.1:" + std::to_string(i.metricsPort) + "\"}";
    }

    // The mail server, the installations INST_<name> (ids from 81 on), then
    // the Alertmanagers (waiting groupWait for a group's alerts) and the
    // Prometheus servers, servers of each; returns once every Prometheus has
    // every module beating and each Korvane naming its installation.
    void StartNetwork(const std::vector<std::string>& names, const std::string& groupWait,
                      size_t servers = 1) {
        ASSERT_TRUE(StartSmtp()) << ReadAll(dir_ / "smtp.out");
        for (size_t n = 0; n < names.size(); ++n) {
            ASSERT_TRUE(StartInstallation(names[n], 81 + static_cast<int>(n)));
        }
        for (Installation& i : installations_) {
            ASSERT_TRUE(Until(60, [&] {
                return (i.metricsPort = LoggedPort(i.dir / "log", "Metrics")) != 0;
            })) << ReadAll(i.dir / "korvane.out");
        }
        ASSERT_TRUE(StartAlertmanagers(groupWait, servers)) << ReadAll(dir_ / "alertmanager.out");
        ASSERT_TRUE(StartPrometheus(servers)) << ReadAll(dir_ / "prometheus.out");
        const std::string modules = std::to_string(4 * installations_.size());
        const std::string korvanes = std::to_string(installations_.size());
        for (const Server& prometheus : prometheuses_) {
            ASSERT_TRUE(Until(120, [&] {
                return OneValue(PromQuery(prometheus.port, "sum(korvane_module_up)")) == modules &&
                       OneValue(PromQuery(prometheus.port, "count(korvane_installation_info)")) ==
                           korvanes;
            })) << PromQuery(prometheus.port, "korvane_module_up").dump();
        }
    }

    static std::vector<pid_t> Modules(const Installation& i) {
        std::vector<pid_t> all;
        for (const char* file : {"pick_ew.d", "binder_ew.d", "eqproc.d"}) {
            for (pid_t pid : ChildrenWith(i.startstop, file)) {
                all.push_back(pid);
            }
        }
        return all;
    }

    static pid_t Module(const Installation& i, const std::string& file) {
        const std::vector<pid_t> found = ChildrenWith(i.startstop, file);
        return found.size() == 1 ? found[0] : -1;
    }

    // With two or more, they are clustered on loopback ports, each naming the
    // others as its peers, and log each flush of a group (Flushes).
    bool StartAlertmanagers(const std::string& groupWait, size_t count) {
        // The shipped configuration, pointed at the test's mail server and
        // with groups waited for and sent again within seconds.
        std::string config = ReadAll(source_ / "docs/alertmanager/korvane.yml");
        config =
            std::regex_replace(config, std::regex("smtp_smarthost: '[^']*'"),
                               "smtp_smarthost: '127.0.0.1:" + std::to_string(smtpPort_) + "'");
        config =
            std::regex_replace(config, std::regex("group_wait: 30s"), "group_wait: " + groupWait);
        config = std::regex_replace(config, std::regex("group_interval: 2m"), "group_interval: 5s");
        std::ofstream(dir_ / "alertmanager.yml") << config;
        std::vector<std::string> cluster;
        for (size_t n = 0; count > 1 && n < count; ++n) {
            cluster.push_back("127.0.0.1:" + std::to_string(FreePort()));
        }
        for (size_t n = 0; n < count; ++n) {
            const std::string name = "alertmanager" + (n == 0 ? "" : std::to_string(n));
            std::vector<std::string> args = {
                "prometheus-alertmanager", "--config.file=" + (dir_ / "alertmanager.yml").string(),
                "--storage.path=" + (dir_ / (name + ".data")).string()};
            if (cluster.empty()) {
                args.push_back("--cluster.listen-address=");
            } else {
                args.push_back("--cluster.listen-address=" + cluster[n]);
                for (size_t peer = 0; peer < count; ++peer) {
                    if (peer != n) {
                        args.push_back("--cluster.peer=" + cluster[peer]);
                    }
                }
                args.push_back("--log.level=debug");
            }
            Server am;
            am.output = dir_ / (name + ".out");
            if (!StartOnFreePort(
                    [&](int port) {
                        std::vector<std::string> all = args;
                        all.push_back("--web.listen-address=127.0.0.1:" + std::to_string(port));
                        return all;
                    },
                    "/-/ready", am.output, am.pid, am.port)) {
                return false;
            }
            alertmanagers_.push_back(am);
        }
        amPort_ = alertmanagers_.front().port;
        return true;
    }

    // One Prometheus with the shipped prometheus.yml, or the two of the
    // shipped prometheus-pair.yml (replicas A and B), each with the rules,
    // the Alertmanagers and the Korvanes of this network.
    bool StartPrometheus(size_t count) {
        // The shipped rules with their waits shortened.
        std::string rules = ReadAll(source_ / "docs/prometheus/korvane-rules.yml");
        rules = std::regex_replace(rules, std::regex("for: 2m"), "for: 10s");
        rules = std::regex_replace(rules, std::regex("for: 1m"), "for: 3s");
        std::ofstream(dir_ / "rules.yml") << rules;
        // The Korvanes in the shipped job: the plain ones, then those that
        // serve TLS, named as the shipped configuration names them.
        YAML::Node groups(YAML::NodeType::Sequence);
        for (const bool tls : {false, true}) {
            YAML::Node group;
            for (const Installation& i : installations_) {
                if (i.tls == tls) {
                    group["targets"].push_back("127.0.0.1:" + std::to_string(i.metricsPort));
                }
            }
            if (tls && group["targets"]) {
                group["labels"]["__scheme__"] = "https";
            }
            if (group["targets"]) {
                groups.push_back(group);
            }
        }
        for (size_t n = 0; n < count; ++n) {
            YAML::Node config =
                YAML::LoadFile((source_ / (count == 1 ? "docs/prometheus/prometheus.yml"
                                                      : "docs/prometheus/prometheus-pair.yml"))
                                   .string());
            for (const char* interval :
                 {"scrape_interval", "scrape_timeout", "evaluation_interval"}) {
                config["global"][interval] = "1s";
            }
            if (config["global"]["external_labels"]) {
                config["global"]["external_labels"]["replica"] = std::string(1, 'A' + n);
            }
            config["rule_files"] = std::vector<std::string>{(dir_ / "rules.yml").string()};
            std::vector<std::string> alertmanagers;
            for (const Server& am : alertmanagers_) {
                alertmanagers.push_back("127.0.0.1:" + std::to_string(am.port));
            }
            config["alerting"]["alertmanagers"][0]["static_configs"][0]["targets"] = alertmanagers;
            YAML::Node job = config["scrape_configs"][0];
            if (job["job_name"].as<std::string>() != "korvane") {
                return false;
            }
            job["static_configs"] = groups;
            if (job["tls_config"]) {
                job["tls_config"]["ca_file"] = (dir_ / "tls/ca.crt").string();
            }
            config["scrape_configs"] = std::vector<YAML::Node>{job};
            const std::string name = "prometheus" + (n == 0 ? "" : std::to_string(n));
            YAML::Emitter out;
            out << config;
            std::ofstream(dir_ / (name + ".yml")) << out.c_str() << "\n";
            Server prometheus;
            prometheus.output = dir_ / (name + ".out");
            if (!StartOnFreePort(
                    [&](int port) {
                        return std::vector<std::string>{
                            "prometheus", "--config.file=" + (dir_ / (name + ".yml")).string(),
                            "--storage.tsdb.path=" + (dir_ / (name + ".data")).string(),
                            "--web.listen-address=127.0.0.1:" + std::to_string(port)};
                    },
                    "/-/ready", prometheus.output, prometheus.pid, prometheus.port)) {
                return false;
            }
            prometheuses_.push_back(prometheus);
        }
        promPort_ = prometheuses_.front().port;
        return true;
    }

    // Every mail received so far, oldest first.
    std::vector<Mail> Mails() const {
        std::vector<Mail> mails;
        for (const fs::path& path : inbox::Messages(dir_ / "mail")) {
            std::string text = ReadAll(path);
            text = std::regex_replace(text, std::regex("=\r?\n"), "");  // quoted-printable
            text = std::regex_replace(text, std::regex("=3D"), "=");
            mails.push_back({inbox::Header(text, "Subject"), text});
        }
        return mails;
    }

    // The mails whose subject holds every one of the texts.
    std::vector<Mail> MailsWith(const std::vector<std::string>& texts) const {
        std::vector<Mail> found;
        for (const Mail& mail : Mails()) {
            bool all = true;
            for (const std::string& text : texts) {
                all = all && mail.subject.find(text) != std::string::npos;
            }
            if (all) {
                found.push_back(mail);
            }
        }
        return found;
    }

    // The first mail whose subject holds every one of the texts, waited for
    // up to two minutes; none when it did not come.
    std::optional<Mail> AwaitMail(const std::vector<std::string>& texts) const {
        std::optional<Mail> first;
        Until(120, [&] {
            const std::vector<Mail> found = MailsWith(texts);
            if (!found.empty()) {
                first = found.front();
            }
            return first.has_value();
        });
        return first;
    }

    // The state Alertmanager gives the alert about that module of that
    // installation, "" while it has none.
    std::string AlertState(const std::string& installation, const std::string& file) const {
        const json list =
            json::parse(Get(LocalUrl(amPort_, "/api/v2/alerts")).body, nullptr, false);
        if (list.is_array()) {
            for (const json& alert : list) {
                if (alert.at("labels").value("input_file", "") == file &&
                    alert.at("labels").value("installation", "") == installation) {
                    return alert.at("status").at("state").get<std::string>();
                }
            }
        }
        return std::string();
    }

    // The value of Korvane's metric about that module of that installation,
    // as Prometheus has it ("" while it has none).
    std::string ModuleValue(const std::string& metric, const std::string& installation,
                            const std::string& file) const {
        return OneValue(PromQuery(promPort_, metric + "{input_file=\"" + file +
                                                 "\"} * on(instance) "
                                                 "korvane_installation_info{installation=\"" +
                                                 installation + "\"}"));
    }

    // Ends the hang of that module once Korvane has asked for its restart: it
    // reads the flag of the request and ends, and the stand-in starts it again.
    void EndHang(const Installation& i, const std::string& file, pid_t hung) const {
        ASSERT_TRUE(Until(60, [&] {
            return ModuleValue("korvane_module_restart_requests_total", i.name, file) == "1";
        }));
        ASSERT_EQ(ChildrenWith(i.startstop, file), std::vector<pid_t>{hung});
        ASSERT_EQ(kill(hung, SIGUSR2), 0);
    }

    // How often the clustered Alertmanager has flushed the group of that
    // installation with an alert firing, as its log says: once it has done so
    // twice, it has been through its whole pipeline (its wait for the peers
    // before it, the check of what they sent) with that alert at least once.
    static size_t Flushes(const Server& am, const std::string& installation) {
        const std::string group = "installation=\\\"" + installation + "\\\"";
        std::istringstream log(ReadAll(am.output));
        size_t found = 0;
        for (std::string line; std::getline(log, line);) {
            found += line.find("msg=flushing") != std::string::npos &&
                             line.find(group) != std::string::npos &&
                             line.find("[active]") != std::string::npos
                         ? 1
                         : 0;
        }
        return found;
    }

    // The mails the Alertmanager sent, from its own metrics.
    static int MailsSent(const Server& am) {
        std::smatch match;
        const std::string metrics = Get(LocalUrl(am.port, "/metrics")).body;
        const std::regex sent(
            "\nalertmanager_notifications_total\\{integration=\"email\"\\} ([0-9]+)");
        return std::regex_search(metrics, match, sent) ? std::stoi(match[1]) : -1;
    }

    static void Show(const std::string& title, const Mail& mail) {
        // The headers and the first lines of the text part.
        std::printf("%s\n", title.c_str());
        int lines = 0;
        bool inText = false;
        std::istringstream in(mail.text);
        for (std::string line; std::getline(in, line) && lines < 40;) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            const bool header = !inText && line.find(": ") != std::string::npos;
            inText = inText || line.find("Content-Type: text/plain") != std::string::npos;
            if (header || inText) {
                std::printf("  | %s\n", line.c_str());
                lines += inText ? 1 : 0;
            }
        }
    }

    fs::path dir_;
    fs::path source_;
    std::vector<Installation> installations_;
    pid_t smtp_ = -1;
    std::vector<Server> alertmanagers_;
    std::vector<Server> prometheuses_;
    int smtpPort_ = 0;
    int amPort_ = 0;    // the first Alertmanager's
    int promPort_ = 0;  // the first Prometheus's
    int killDelay_ = 15;
    std::vector<std::string> tls_;  // the installations whose Korvane serves TLS
    int restarts_ = 0;
};

// Three installations at once: one module hangs in the first, all three in
// the second, and the third's Korvane is killed outright. Each is mailed as
// its alert says; the first again once its module is back.
TEST_F(AlertingTest, HungModulesAndAnUnreachableKorvaneAreMailedByInstallation) {
    // Modules that hang together are found within a few seconds of each
    // other; 10 s of waiting puts them into one mail.
    ASSERT_NO_FATAL_FAILURE(StartNetwork({"ALPHA", "BRAVO", "CHARLIE"}, "10s"));
    EXPECT_EQ(OneValue(PromQuery(promPort_,
                                 R"(count(korvane_installation_info{installation="INST_BRAVO"}))")),
              "1");
    Installation& alpha = installations_[0];
    Installation& bravo = installations_[1];
    Installation& charlie = installations_[2];

    const pid_t pick = Module(alpha, "pick_ew.d");
    ASSERT_GT(pick, 0);
    const std::vector<pid_t> all = Modules(bravo);
    ASSERT_EQ(all.size(), 3u);
    ASSERT_GT(charlie.korvane, 0);
    ASSERT_EQ(kill(pick, SIGUSR1), 0);
    for (pid_t pid : all) {
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, SIGUSR1), 0);
    }
    ASSERT_EQ(kill(charlie.korvane, SIGKILL), 0);
    ASSERT_EQ(livetest::WaitFor(charlie.korvane, 30), 128 + SIGKILL);
    charlie.korvane = -1;

    // One hung module: one mail naming its installation and module, then
    // one saying it was resolved once it was restarted.
    const std::optional<Mail> firing = AwaitMail({"[FIRING]", "INST_ALPHA", "KorvaneModuleDown"});
    ASSERT_TRUE(firing) << ReadAll(dir_ / "alertmanager.out");
    Show("The mail for the hung module:", *firing);
    EXPECT_NE(firing->text.find("pick_ew.d"), std::string::npos);
    EXPECT_NE(firing->text.find("MOD_PICK_EW"), std::string::npos);
    EXPECT_EQ(firing->text.find("binder_ew.d"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(EndHang(alpha, "pick_ew.d", pick));

    // Three modules of one installation hung at once: one mail for the three.
    const std::optional<Mail> grouped = AwaitMail({"[FIRING]", "INST_BRAVO"});
    ASSERT_TRUE(grouped);
    Show("The mail for three modules of one installation:", *grouped);
    EXPECT_NE(grouped->subject.find("KorvaneModuleDown (3)"), std::string::npos)
        << grouped->subject;
    for (const char* file : {"pick_ew.d", "binder_ew.d", "eqproc.d"}) {
        EXPECT_NE(grouped->text.find(file), std::string::npos) << file;
    }

    // The killed Korvane: KorvaneUnreachable for its installation, and
    // nothing about its modules, which go on beating unwatched.
    const std::optional<Mail> unreachable =
        AwaitMail({"[FIRING]", "INST_CHARLIE", "KorvaneUnreachable"});
    ASSERT_TRUE(unreachable) << ReadAll(dir_ / "alertmanager.out");
    Show("The mail for the killed Korvane:", *unreachable);
    EXPECT_NE(unreachable->text.find("127.0.0.1:" + std::to_string(charlie.metricsPort)),
              std::string::npos);

    const std::optional<Mail> resolved =
        AwaitMail({"[RESOLVED]", "INST_ALPHA", "KorvaneModuleDown"});
    ASSERT_TRUE(resolved) << ReadAll(dir_ / "alertmanager.out");
    Show("After its restart:", *resolved);
    EXPECT_EQ(MailsWith({"[FIRING]", "INST_ALPHA"}).size(), 1u);
    const std::vector<pid_t> restarted = ChildrenWith(alpha.startstop, "pick_ew.d");
    EXPECT_EQ(restarted.size(), 1u);
    EXPECT_NE(restarted, std::vector<pid_t>{pick});
    for (const Mail& mail : Mails()) {
        if (mail.subject.find("INST_CHARLIE") != std::string::npos) {
            EXPECT_NE(mail.subject.find("KorvaneUnreachable"), std::string::npos) << mail.subject;
        }
    }
}

// A silence made with amtool: the next alert of that installation is held
// (Alertmanager shows it suppressed) and mails nobody, up to its end once the
// module is back; the same hang in another installation is mailed meanwhile.
TEST_F(AlertingTest, ASilencedInstallationsAlertIsHeldAndMailsNobody) {
    // Nothing here is grouped: a mail leaves a second after its alert.
    ASSERT_NO_FATAL_FAILURE(StartNetwork({"ALPHA", "BRAVO"}, "1s"));
    const std::string amtool =
        "amtool --alertmanager.url=http://127.0.0.1:" + std::to_string(amPort_) +
        " silence add installation=INST_ALPHA alertname=KorvaneModuleDown "
        "--author=test --comment='maintenance' --duration=1h > " +
        (dir_ / "amtool.out").string() + " 2>&1";
    ASSERT_EQ(std::system(amtool.c_str()), 0) << ReadAll(dir_ / "amtool.out");
    const pid_t silenced = Module(installations_[0], "binder_ew.d");
    ASSERT_GT(silenced, 0);
    ASSERT_EQ(kill(silenced, SIGUSR1), 0);

    // Once Prometheus has it down, the same module hangs outside the silence:
    // found a whole allowance later, its alert comes to Alertmanager after the
    // silenced one, whose mail would have left before this one's.
    ASSERT_TRUE(Until(
        120, [&] { return ModuleValue("korvane_module_up", "INST_ALPHA", "binder_ew.d") == "0"; }));
    const pid_t control = Module(installations_[1], "binder_ew.d");
    ASSERT_GT(control, 0);
    ASSERT_EQ(kill(control, SIGUSR1), 0);
    ASSERT_TRUE(Until(120, [&] { return AlertState("INST_ALPHA", "binder_ew.d") == "suppressed"; }))
        << Get(LocalUrl(amPort_, "/api/v2/alerts")).body;
    const std::optional<Mail> mailed = AwaitMail({"[FIRING]", "INST_BRAVO", "KorvaneModuleDown"});
    ASSERT_TRUE(mailed) << ReadAll(dir_ / "alertmanager.out");
    Show("The mail for the same hang outside the silence:", *mailed);
    EXPECT_NE(mailed->text.find("binder_ew.d (MOD_BINDER_EW) of INST_BRAVO"), std::string::npos);
    EXPECT_EQ(AlertState("INST_ALPHA", "binder_ew.d"), "suppressed");

    // Both hangs end; the silenced alert ends once its module is back.
    ASSERT_NO_FATAL_FAILURE(EndHang(installations_[0], "binder_ew.d", silenced));
    ASSERT_NO_FATAL_FAILURE(EndHang(installations_[1], "binder_ew.d", control));
    ASSERT_TRUE(Until(120, [&] {
        return ModuleValue("korvane_module_up", "INST_ALPHA", "binder_ew.d") == "1" &&
               AlertState("INST_ALPHA", "binder_ew.d").empty();
    })) << Get(LocalUrl(amPort_, "/api/v2/alerts")).body;

    // No mail for the silenced alert.
    for (const Mail& mail : Mails()) {
        EXPECT_EQ(mail.subject.find("INST_ALPHA"), std::string::npos) << mail.subject;
        EXPECT_EQ(mail.text.find("binder_ew.d (MOD_BINDER_EW) of INST_ALPHA"), std::string::npos)
            << mail.subject;
    }
}

// One Korvane upgraded (started again under another version) and then another
// killed: the killed one's KorvaneUnreachable is mailed with its installation.
TEST_F(AlertingTest, AnUpgradeThenAKilledKorvaneMailsItUnreachable) {
    ASSERT_NO_FATAL_FAILURE(StartNetwork({"ALPHA", "BRAVO"}, "1s"));
    Installation& alpha = installations_[0];
    Installation& bravo = installations_[1];
    ASSERT_EQ(livetest::Stop(alpha.korvane, 30), 0);
    ASSERT_NO_FATAL_FAILURE(RestartKorvane(alpha, "99.1.0-test"));
    // The upgrade replaced the Korvane's info series at once: one, the new one.
    const std::string latest =
        R"(instance:korvane_installation_info:latest{installation="INST_ALPHA"})";
    ASSERT_TRUE(Until(60, [&] {
        const json answer = PromQuery(promPort_, latest);
        return answer.value("status", "") == "success" &&
               answer.at("data").at("result").size() == 1 &&
               answer.at("data").at("result")[0].at("metric").value("version", "") == "99.1.0-test";
    })) << PromQuery(promPort_, latest).dump();

    ASSERT_EQ(kill(bravo.korvane, SIGKILL), 0);
    ASSERT_EQ(livetest::WaitFor(bravo.korvane, 30), 128 + SIGKILL);
    bravo.korvane = -1;
    const std::optional<Mail> unreachable =
        AwaitMail({"[FIRING]", "INST_BRAVO", "KorvaneUnreachable"});
    ASSERT_TRUE(unreachable) << ReadAll(dir_ / "alertmanager.out")
                             << PromQuery(promPort_, "ALERTS").dump();
    Show("The mail for the Korvane killed after another's upgrade:", *unreachable);
    EXPECT_NE(unreachable->text.find("127.0.0.1:" + std::to_string(bravo.metricsPort)),
              std::string::npos);
    EXPECT_NE(unreachable->text.find("BRAVO network"), std::string::npos);  // its identity
    EXPECT_EQ(OneValue(PromQuery(promPort_, Up(alpha))), "1");
}

// A module hangs and is mailed down; then its Korvane is killed and stays away
// for 30 failed scrapes (longer than the module's alert lasted without its
// series before), and comes back while the module still hangs (its stand-in
// waits 120 s before it stops it). The mail that says the Korvane is back
// still has the module firing; the module's alert is mailed resolved only
// once the module beats again.
TEST_F(AlertingTest, AModuleDownWhenItsKorvaneDiesIsResolvedOnlyOnceItIsUp) {
    killDelay_ = 120;
    ASSERT_NO_FATAL_FAILURE(StartNetwork({"ALPHA"}, "1s"));
    Installation& alpha = installations_[0];
    const pid_t pick = Module(alpha, "pick_ew.d");
    ASSERT_GT(pick, 0);
    ASSERT_EQ(kill(pick, SIGUSR1), 0);
    ASSERT_TRUE(AwaitMail({"[FIRING]", "INST_ALPHA", "KorvaneModuleDown"}))
        << ReadAll(dir_ / "alertmanager.out");

    ASSERT_EQ(kill(alpha.korvane, SIGKILL), 0);
    ASSERT_EQ(livetest::WaitFor(alpha.korvane, 30), 128 + SIGKILL);
    alpha.korvane = -1;
    ASSERT_TRUE(AwaitMail({"[FIRING]", "INST_ALPHA", "KorvaneUnreachable"}))
        << ReadAll(dir_ / "alertmanager.out");
    const std::string failed =
        "count_over_time(" + Up(alpha) + "[5m]) - sum_over_time(" + Up(alpha) + "[5m]) >= 30";
    ASSERT_TRUE(Until(120, [&] { return !OneValue(PromQuery(promPort_, failed)).empty(); }));
    EXPECT_EQ(AlertState("INST_ALPHA", "pick_ew.d"), "suppressed")
        << Get(LocalUrl(amPort_, "/api/v2/alerts")).body;
    // The dashboard shows the dead Korvane as down, named by its last answer.
    for (const auto& [title, expression] : DashboardQueries(source_)) {
        if (title == "Korvanes not answering") {
            EXPECT_EQ(OneValue(PromQuery(promPort_, expression)), "1");
        } else if (title == "Korvanes") {
            const json korvanes = PromQuery(promPort_, expression).at("data").at("result");
            ASSERT_EQ(korvanes.size(), 1u) << korvanes.dump();
            EXPECT_EQ(korvanes[0].at("metric").value("installation", ""), "INST_ALPHA");
            EXPECT_EQ(korvanes[0].at("metric").value("status_page", ""),
                      "http://127.0.0.1:" + std::to_string(alpha.metricsPort));
            EXPECT_EQ(korvanes[0].at("value").at(1), "0");
        }
    }
    const size_t before = MailsWith({"INST_ALPHA"}).size();
    EXPECT_TRUE(MailsWith({"[RESOLVED]", "INST_ALPHA"}).empty());

    ASSERT_NO_FATAL_FAILURE(RestartKorvane(alpha, ""));
    ASSERT_EQ(ChildrenWith(alpha.startstop, "pick_ew.d"), std::vector<pid_t>{pick});
    std::optional<Mail> back;
    ASSERT_TRUE(Until(120, [&] {
        const std::vector<Mail> mails = MailsWith({"INST_ALPHA"});
        if (mails.size() > before) {
            back = mails[before];
        }
        return back.has_value();
    })) << ReadAll(dir_ / "alertmanager.out");
    Show("The mail once the Korvane is back:", *back);
    // The module among the firing alerts, the Korvane among the resolved.
    EXPECT_EQ(back->subject.rfind("[FIRING]", 0), 0u) << back->subject;
    const size_t resolvedPart = back->text.find("] Resolved");
    ASSERT_NE(resolvedPart, std::string::npos);
    EXPECT_LT(back->text.find("pick_ew.d (MOD_PICK_EW) of INST_ALPHA"), resolvedPart);
    const size_t unreachable = back->text.find("alertname = KorvaneUnreachable");
    ASSERT_NE(unreachable, std::string::npos);
    EXPECT_GT(unreachable, resolvedPart);
    EXPECT_EQ(unreachable, back->text.rfind("alertname = KorvaneUnreachable"));

    // The Korvane that is back finds the module down again; every query of
    // the dashboard finds its series then. The hang ends.
    ASSERT_TRUE(Until(60, [&] {
        return ModuleValue("korvane_module_restart_requests_total", alpha.name, "pick_ew.d") == "1";
    }));
    EXPECT_EQ(SettledDashboardFaults(promPort_, source_), std::vector<std::string>{});
    ASSERT_NO_FATAL_FAILURE(EndHang(alpha, "pick_ew.d", pick));
    const std::optional<Mail> resolved = AwaitMail({"[RESOLVED]", "INST_ALPHA"});
    ASSERT_TRUE(resolved) << ReadAll(dir_ / "alertmanager.out");
    Show("Once the module beats again:", *resolved);
    EXPECT_EQ(ModuleValue("korvane_module_up", "INST_ALPHA", "pick_ew.d"), "1");
    EXPECT_NE(resolved->text.find("pick_ew.d (MOD_PICK_EW) of INST_ALPHA"), std::string::npos);
}

// Two Prometheus servers of the shipped pair and two clustered Alertmanagers:
// a hang is mailed once, though both servers send its alert to both
// Alertmanagers; with the Alertmanager that mailed it killed, the next hang is
// mailed once by the other. An Alertmanager waits 15 s (its default) for each
// peer before it in the cluster before it mails. BRAVO's Korvane serves TLS,
// ALPHA's plain HTTP, both in the pair's one job.
TEST_F(AlertingTest, TwoPrometheusAndTwoClusteredAlertmanagersMailEachHangOnce) {
    tls_ = {"BRAVO"};  // a mixed fleet in the pair's one job
    ASSERT_NO_FATAL_FAILURE(StartNetwork({"ALPHA", "BRAVO"}, "1s", 2));
    for (const Server& prometheus : prometheuses_) {
        EXPECT_EQ(OneValue(PromQuery(prometheus.port, Up(installations_[1]))), "1");
        EXPECT_EQ(
            OneValue(PromQuery(prometheus.port, "count(up{job=\"korvane\",scheme=\"https\"})")),
            "1");
    }
    for (const Server& am : alertmanagers_) {
        ASSERT_TRUE(Until(60, [&] {
            const json status =
                json::parse(Get(LocalUrl(am.port, "/api/v2/status")).body, nullptr, false);
            return status.is_object() && status.at("cluster").value("status", "") == "ready" &&
                   status.at("cluster").at("peers").size() == 2;
        })) << Get(LocalUrl(am.port, "/api/v2/status")).body;
    }

    // Hangs the module, and waits for its mail and until each live
    // Alertmanager has been through its pipeline with the alert; each
    // Prometheus has it firing.
    const auto hang = [&](const Installation& i, const std::string& file) {
        const pid_t pid = Module(i, file);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, SIGUSR1), 0);
        const std::optional<Mail> mail = AwaitMail({"[FIRING]", i.name, "KorvaneModuleDown"});
        ASSERT_TRUE(mail) << ReadAll(alertmanagers_.back().output);
        Show("The mail for " + file + " of " + i.name + ":", *mail);
        EXPECT_NE(mail->subject.find("KorvaneModuleDown (1)"), std::string::npos) << mail->subject;
        EXPECT_EQ(mail->text.find("replica"), std::string::npos);
        for (const Server& am : alertmanagers_) {
            if (am.pid > 0) {
                ASSERT_TRUE(Until(120, [&] { return Flushes(am, i.name) >= 2; }))
                    << ReadAll(am.output);
            }
        }
        for (const Server& prometheus : prometheuses_) {
            EXPECT_EQ(OneValue(PromQuery(prometheus.port,
                                         "count(ALERTS{alertname=\"KorvaneModuleDown\","
                                         "alertstate=\"firing\",installation=\"" +
                                             i.name + "\"})")),
                      "1");
        }
        EXPECT_EQ(MailsWith({"[FIRING]", i.name}).size(), 1u);
    };
    ASSERT_NO_FATAL_FAILURE(hang(installations_[0], "pick_ew.d"));

    // The Alertmanager that sent it goes; the other mails the next hang once.
    const auto sender = std::find_if(alertmanagers_.begin(), alertmanagers_.end(),
                                     [](const Server& am) { return MailsSent(am) >= 1; });
    ASSERT_NE(sender, alertmanagers_.end());
    std::printf("killing the Alertmanager that mailed, on port %d\n", sender->port);
    ASSERT_EQ(kill(sender->pid, SIGKILL), 0);
    ASSERT_EQ(livetest::WaitFor(sender->pid, 30), 128 + SIGKILL);
    sender->pid = -1;
    ASSERT_NO_FATAL_FAILURE(hang(installations_[1], "binder_ew.d"));
}

}  // namespace
