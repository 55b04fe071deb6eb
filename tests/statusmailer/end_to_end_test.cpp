// The roads of Korvane's notices to an operator's inbox: the demonstration
// installation under the start-up stand-in with kv-statusmailer as one of its
// modules, korvane --headless beside it, a real SMTP server. Real processes,
// real rings, real time: a restart that does not bring a hung module back is
// mailed within about half a minute; the start-up notice takes the minute its
// timer waits after Korvane's load; with the mail server away for that
// minute the notice waits, and Korvane's metrics show it waiting.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <optional>
#include <regex>
#include <sstream>

#include "Inbox.h"
#include "LiveInstallation.h"
#include "LiveMetrics.h"
#include "Process.h"

namespace {

namespace fs = std::filesystem;
using korvane::testing::KorvaneLogLines;
using korvane::testing::SendLatest;
using korvane::testing::ServerPort;
using livetest::ReadText;
using livetest::Until;

using inbox::Header;

// Seconds since the epoch of the "YYYY-MM-DD HH:MM:SS" stamp that begins text, or -1.
std::time_t Stamp(const std::string& text) {
    std::tm parts{};
    std::istringstream in(text);
    in >> std::get_time(&parts, "%Y-%m-%d %H:%M:%S");
    return in.fail() ? -1 : timegm(&parts);
}

class MailedNoticeTest : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kv-mailer-e2e-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "log");
        fs::copy(fs::path(std::getenv("KV_SOURCE_DIR")) / "demo/params", dir_ / "params");
        livetest::UseInstallation({"tools/standins", "tools/statusmailer", "manager/app"},
                                  "mailere2e" + std::to_string(getpid()),
                                  (dir_ / "params").string(), (dir_ / "log").string());
    }

    void TearDown() override {
        for (pid_t* pid : {&korvane_, &startstop_, &server_}) {
            livetest::Stop(*pid);
        }
        fs::remove_all(dir_);
    }

    void Edit(const std::string& name, const std::string& from, const std::string& to) {
        const fs::path path = dir_ / "params" / name;
        std::string text = ReadText(path.string());
        ASSERT_NE(text.find(from), std::string::npos) << name;
        text.replace(text.find(from), from.size(), to);
        std::ofstream(path, std::ios::trunc) << text;
    }

    // The SMTP server, the mailer as one more module of the installation, the start-up program
    // with the modules of its file, and Korvane once the mailer runs.
    void StartInstallation() {
        const std::string smtpOut = (dir_ / "smtp.out").string();
        const int port = inbox::StartServer(dir_ / "inbox", smtpOut, {}, server_);
        ASSERT_GT(server_, 0);
        ASSERT_GT(port, 0) << ReadText(smtpOut);
        smtpPort_ = port;

        std::ofstream(dir_ / "params/earthworm.d", std::ios::app)
            << " Module   MOD_STATUSMAILER  8\n";
        std::ofstream(dir_ / "params/statusmailer.d")
            << " MyModuleId   MOD_STATUSMAILER\n RingName     STATUS_RING\n HeartBeatInt 10\n"
            << " SpoolDir     mailspool\n Sender       korvane@demo.example.org\n"
            << " SmtpUrl      smtp://127.0.0.1:" << port << "\n RetryFirst 1\n RetryMost 5\n";
        std::ofstream(dir_ / "params/startstop_unix.d", std::ios::app)
            << " Process          \"kv-statusmailer statusmailer.d\"\n"
            << " PriorityClass     Normal\n ThreadPriority    Normal\n Display           "
               "NewConsole\n";

        // A silent module is found within seconds: the mailer's 10 s beats are allowed 25 s,
        // the start-up program's 15 s beats 38 s, so both are supervised for real within the
        // test's time.
        Edit("qzKorvane.ini", "StatusRing=STATUS_RING\n",
             "StatusRing=STATUS_RING\nAllowanceFloorSeconds=5\n");

        startstop_ = livetest::Spawn({"kv-startstop", "startstop_unix.d"}, StartstopOut());
        ASSERT_GT(startstop_, 0);
        ASSERT_TRUE(Until(60, [&] {
            return ReadText(StartstopOut()).find("MOD_STATUSMAILER pid ") != std::string::npos;
        })) << ReadText(StartstopOut());
        korvane_ = livetest::Spawn({"korvane", "--headless", "qzKorvane.ini"},
                                   (dir_ / "korvane.out").string());
        ASSERT_GT(korvane_, 0);
    }

    std::string StartstopOut() const { return (dir_ / "startstop.out").string(); }

    // Every message the SMTP server accepted, oldest first.
    std::vector<std::string> Inbox() {
        std::vector<std::string> mail;
        for (const fs::path& p : inbox::Messages(dir_ / "inbox")) {
            mail.push_back(ReadText(p.string()));
        }
        return mail;
    }

    // The place in the inbox of the first message with that subject, once one arrives.
    std::optional<size_t> Arrived(const std::string& subject) {
        const std::vector<std::string> mail = Inbox();
        for (size_t i = 0; i < mail.size(); ++i) {
            if (Header(mail[i], "Subject") == subject) {
                return i;
            }
        }
        return std::nullopt;
    }

    // Korvane supervises the mailer like any module, and it keeps beating.
    void ExpectTheMailerWasNotRestarted() {
        const std::string out = ReadText(StartstopOut());
        EXPECT_EQ(out.find("restarting \"kv-statusmailer"), std::string::npos) << out;
    }

    // Only the mailer beside the start-up program.
    void OnlyTheMailer() {
        const fs::path startstop = dir_ / "params/startstop_unix.d";
        const std::string text = ReadText(startstop.string());
        ASSERT_NE(text.find("#\n Process "), std::string::npos);
        std::ofstream(startstop, std::ios::trunc) << text.substr(0, text.find("#\n Process "));
    }

    fs::path dir_;
    int smtpPort_ = 0;
    pid_t server_ = -1;
    pid_t startstop_ = -1;
    pid_t korvane_ = -1;
};

TEST_F(MailedNoticeTest, ARestartThatDoesNotBringTheModuleBackReachesThePriorityRecipient) {
    // The picker's 2 s beats are allowed 7 s (the interval and the floor).
    Edit("pick_ew.d", "HeartBeatInt     5", "HeartBeatInt     2");
    StartInstallation();
    if (HasFatalFailure()) {
        return;
    }
    // Korvane has a heartbeat of the picker, so it knows its process and the picker's
    // allowance runs from its last beat.
    ASSERT_TRUE(Until(60, [&] {
        const int port = ServerPort(KorvaneLogLines(dir_ / "log"));
        return port > 0 &&
               SendLatest(port).find("\rExecuting=kv-module pick_ew.d\r") != std::string::npos;
    }));

    // The picker hangs; from now on every start of it dies at once.
    std::string out = ReadText(StartstopOut());
    const size_t at = out.find("MOD_PICK_EW pid ");
    ASSERT_NE(at, std::string::npos) << out;
    const int pickPid = std::stoi(out.substr(at + 16));
    ASSERT_GT(pickPid, 0);
    Edit("pick_ew.d", "TrafficInterval  2", "TrafficInterval  2\n CrashAfter       0");
    ASSERT_EQ(kill(pickPid, SIGUSR1), 0);

    // 7 s allowance, then 7 s more after the request.
    const std::string subject = "[INST_DEMO] kv-module pick_ew.d did not come back after a restart";
    ASSERT_TRUE(Until(90, [&] { return Arrived(subject).has_value(); }))
        << ReadText(StartstopOut());
    out = ReadText(StartstopOut());
    EXPECT_NE(out.find("MOD_PICK_EW crashing"), std::string::npos) << out;
    ExpectTheMailerWasNotRestarted();

    const std::vector<std::string> mail = Inbox();
    const std::string& notice = mail[*Arrived(subject)];
    EXPECT_EQ(Header(notice, "To"), "oncall@example.org");
    EXPECT_EQ(Header(notice, "From"), "korvane@demo.example.org");
    EXPECT_NE(notice.find("\r\n\r\nqzKorvane reports at "), std::string::npos) << notice;
    EXPECT_NE(notice.find("kv-module pick_ew.d did not come back after the restart requested at "),
              std::string::npos)
        << notice;
    // The restart's own notice came first, to the ordinary recipient.
    const std::optional<size_t> attempt =
        Arrived("[INST_DEMO] Attempting restart of kv-module pick_ew.d");
    ASSERT_TRUE(attempt.has_value());
    EXPECT_LT(*attempt, *Arrived(subject));
    EXPECT_EQ(Header(mail[*attempt], "To"), "ops@example.org");
    std::printf("---- the notice as the SMTP server received it ----\n%s----\n", notice.c_str());
}

TEST_F(MailedNoticeTest, KorvanesStartUpNoticeIsMailedAMinuteAfterItsLoad) {
    // The wait is the start-up timer's minute.
    OnlyTheMailer();
    StartInstallation();
    if (HasFatalFailure()) {
        return;
    }

    const std::string subject = "[INST_DEMO] Lumivex starting";
    ASSERT_TRUE(Until(120, [&] { return Arrived(subject).has_value(); }))
        << ReadText(StartstopOut());
    ExpectTheMailerWasNotRestarted();
    const std::string notice = Inbox()[*Arrived(subject)];
    EXPECT_EQ(Header(notice, "To"), "ops@example.org");
    const std::string starting = "\r\n\r\nLumivex manager starting at ";
    ASSERT_NE(notice.find(starting), std::string::npos) << notice;
    const std::time_t sent = Stamp(notice.substr(notice.find(starting) + starting.size()));

    // A minute after the load, not at it nor a tick later: the stamps are whole seconds and a
    // coarse timer may fire half a second early.
    std::time_t loaded = -1;
    for (const std::string& line : KorvaneLogLines(dir_ / "log")) {
        if (line.find("\tForm loading") != std::string::npos) {
            loaded = Stamp(line);
        }
    }
    ASSERT_GT(loaded, 0);
    ASSERT_GT(sent, 0) << notice;
    EXPECT_GE(sent - loaded, 59) << notice;
    EXPECT_LT(sent - loaded, 90) << notice;
}

// Korvane's answer to GET on the path, without its head.
std::string Get(int port, const std::string& path) {
    const std::string answer = livemetrics::Exchange(port, "GET " + path + " HTTP/1.0\r\n\r\n");
    const size_t body = answer.find("\r\n\r\n");
    return body == std::string::npos ? "" : answer.substr(body + 4);
}

// The value of the metric's sample for the mailer in Korvane's /metrics, or
// -1 when it has none.
double MailSample(int port, const std::string& metric) {
    const std::string text = Get(port, "/metrics");
    std::smatch match;
    const std::regex sample("\n" + metric +
                            R"(\{module="MOD_STATUSMAILER",spool="[^"]*"\} ([0-9.e+]+)\n)");
    return std::regex_search(text, match, sample) ? std::stod(match[1]) : -1;
}

TEST_F(MailedNoticeTest, WhileTheMailServerIsAwayTheBacklogShowsInKorvanesMetricsAndTheMailersLog) {
    OnlyTheMailer();
    Edit("qzKorvane.ini", "[Metrics]\nEnabled=False\nPort=16071\n",
         "[Metrics]\nEnabled=True\nPort=0\n");
    StartInstallation();
    if (HasFatalFailure()) {
        return;
    }
    // The mail server goes away before Korvane's start-up notice, a minute after its load.
    ASSERT_EQ(livetest::Stop(server_), 0);
    int metrics = 0;
    ASSERT_TRUE(Until(
        60, [&] { return (metrics = livemetrics::LoggedPort(dir_ / "log", "Metrics")) != 0; }));
    ASSERT_TRUE(Until(30, [&] {
        return MailSample(metrics, "korvane_mail_waiting_messages") == 0;
    })) << Get(metrics, "/metrics");
    EXPECT_EQ(MailSample(metrics, "korvane_mail_spool_ok"), 1);

    ASSERT_TRUE(Until(120, [&] {
        return MailSample(metrics, "korvane_mail_waiting_messages") == 1;
    })) << ReadText(StartstopOut());
    // The failure is in the mailer's daily log beside Korvane's, and in /status.json.
    std::string mailerLog;
    ASSERT_TRUE(Until(30, [&] {
        mailerLog.clear();
        for (const auto& e : fs::directory_iterator(dir_ / "log")) {
            if (e.path().filename().string().starts_with("kv-statusmailer8.log_")) {
                mailerLog += ReadText(e.path().string());
            }
        }
        return mailerLog.find("failed (Couldn't connect to server") != std::string::npos;
    })) << mailerLog;
    nlohmann::json mailer;
    ASSERT_TRUE(Until(30, [&] {
        const nlohmann::json status =
            nlohmann::json::parse(Get(metrics, "/status.json"), nullptr, false);
        mailer = status.is_object() ? status.value("mailers", nlohmann::json::array())
                                    : nlohmann::json::array();
        return mailer.size() == 1 && mailer[0].at("last_error").is_string();
    }));
    EXPECT_EQ(mailer[0].at("module"), "MOD_STATUSMAILER");
    EXPECT_NE(mailer[0].at("last_error").get<std::string>().find("Couldn't connect to server"),
              std::string::npos)
        << mailer;
    // While it waits, the age of the oldest grows.
    const double age = MailSample(metrics, "korvane_mail_oldest_waiting_age_seconds");
    ASSERT_GE(age, 0);
    ASSERT_TRUE(Until(
        30, [&] { return MailSample(metrics, "korvane_mail_oldest_waiting_age_seconds") > age; }));

    // The server back on its port: the notice arrives and the backlog falls to nothing.
    const int port = inbox::StartServer(dir_ / "inbox", (dir_ / "smtp2.out").string(),
                                        {"--port", std::to_string(smtpPort_)}, server_);
    ASSERT_EQ(port, smtpPort_);
    ASSERT_TRUE(Until(60, [&] {
        return Arrived("[INST_DEMO] Lumivex starting").has_value() &&
               MailSample(metrics, "korvane_mail_waiting_messages") == 0;
    })) << Get(metrics, "/metrics");
    EXPECT_EQ(MailSample(metrics, "korvane_mail_oldest_waiting_age_seconds"), -1);
    ExpectTheMailerWasNotRestarted();
}

}  // namespace
