// The road of a restart that does not bring a module back, to an operator's
// inbox: the demonstration installation under the start-up stand-in with
// kv-statusmailer as one of its modules, korvane --headless beside it, a real
// SMTP server. The picker hangs; the restarted picker dies at once after
// every start. Real processes, real rings, real time (under a minute).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "Inbox.h"
#include "Process.h"

namespace {

namespace fs = std::filesystem;
using livetest::ReadText;
using livetest::Until;

using inbox::Header;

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

    // Every message the SMTP server accepted, oldest first.
    std::vector<std::string> Inbox() {
        std::vector<std::string> mail;
        for (const fs::path& p : inbox::Messages(dir_ / "inbox")) {
            mail.push_back(ReadText(p.string()));
        }
        return mail;
    }

    fs::path dir_;
    pid_t server_ = -1;
    pid_t startstop_ = -1;
    pid_t korvane_ = -1;
};

TEST_F(MailedNoticeTest, ARestartThatDoesNotBringTheModuleBackReachesThePriorityRecipient) {
    const std::string smtpOut = (dir_ / "smtp.out").string();
    server_ = livetest::Spawn(
        {"/usr/bin/python3",
         std::string(std::getenv("KV_SOURCE_DIR")) + "/tests/statusmailer/smtp_server.py",
         (dir_ / "inbox").string()},
        smtpOut);
    ASSERT_GT(server_, 0);
    ASSERT_TRUE(
        Until(60, [&] { return ReadText(smtpOut).find("listening ") != std::string::npos; }));
    const std::string said = ReadText(smtpOut);
    const int port = std::stoi(said.substr(said.find("listening ") + 10));

    // The mailer joins the installation as one more module.
    std::ofstream(dir_ / "params/earthworm.d", std::ios::app) << " Module   MOD_STATUSMAILER  8\n";
    std::ofstream(dir_ / "params/statusmailer.d")
        << " MyModuleId   MOD_STATUSMAILER\n RingName     STATUS_RING\n HeartBeatInt 10\n"
        << " SpoolDir     mailspool\n Sender       korvane@demo.example.org\n"
        << " SmtpUrl      smtp://127.0.0.1:" << port << "\n RetryFirst 1\n RetryMost 5\n";
    std::ofstream(dir_ / "params/startstop_unix.d", std::ios::app)
        << " Process          \"kv-statusmailer statusmailer.d\"\n"
        << " PriorityClass     Normal\n ThreadPriority    Normal\n Display           NewConsole\n";

    // A silent module is found within seconds: 5 s beats are allowed 15 s, the mailer's 10 s
    // beats 25 s.
    Edit("qzKorvane.ini", "StatusRing=STATUS_RING\n",
         "StatusRing=STATUS_RING\nAllowanceFloorSeconds=10\n");

    startstop_ =
        livetest::Spawn({"kv-startstop", "startstop_unix.d"}, (dir_ / "startstop.out").string());
    ASSERT_GT(startstop_, 0);
    const std::string startstopOut = (dir_ / "startstop.out").string();
    ASSERT_TRUE(Until(60, [&] {
        return ReadText(startstopOut).find("MOD_PICK_EW pid ") != std::string::npos &&
               ReadText(startstopOut).find("MOD_STATUSMAILER pid ") != std::string::npos;
    })) << ReadText(startstopOut);
    korvane_ = livetest::Spawn({"korvane", "--headless", "qzKorvane.ini"},
                               (dir_ / "korvane.out").string());
    ASSERT_GT(korvane_, 0);
    // Korvane has a heartbeat of every module, so the picker's allowance runs from its last one.
    ASSERT_TRUE(Until(60, [&] {
        for (const auto& entry : fs::directory_iterator(dir_ / "log")) {
            if (entry.path().filename().string().rfind("qzKorvane", 0) == 0 &&
                ReadText(entry.path().string())
                        .find("Every module that should always run is running") !=
                    std::string::npos) {
                return true;
            }
        }
        return false;
    }));

    // The picker hangs; from now on every start of it dies at once.
    std::string out = ReadText(startstopOut);
    const size_t at = out.find("MOD_PICK_EW pid ");
    const int pickPid = std::stoi(out.substr(at + 16));
    ASSERT_GT(pickPid, 0);
    Edit("pick_ew.d", "TrafficInterval  2", "TrafficInterval  2\n CrashAfter       0");
    ASSERT_EQ(kill(pickPid, SIGUSR1), 0);

    // 15 s allowance for the 5 s heartbeat, then 15 s more after the request.
    std::string notice;
    ASSERT_TRUE(Until(180, [&] {
        for (const std::string& m : Inbox()) {
            if (Header(m, "Subject") ==
                "[INST_DEMO] kv-module pick_ew.d did not come back after a restart") {
                notice = m;
                return true;
            }
        }
        return false;
    })) << ReadText(startstopOut);
    // Korvane's start-up notice arrives by mail too, a minute after its start: the road is open
    // for every notice.
    ASSERT_TRUE(Until(90, [&] {
        for (const std::string& m : Inbox()) {
            if (Header(m, "Subject") == "[INST_DEMO] Lumivex starting") {
                return true;
            }
        }
        return false;
    })) << ReadText(startstopOut);
    out = ReadText(startstopOut);
    EXPECT_NE(out.find("MOD_PICK_EW crashing"), std::string::npos) << out;
    // Korvane supervises the mailer like any module, and it keeps beating.
    EXPECT_EQ(out.find("restarting \"kv-statusmailer"), std::string::npos) << out;
    EXPECT_EQ(Header(notice, "To"), "oncall@example.org");
    EXPECT_EQ(Header(notice, "From"), "korvane@demo.example.org");
    EXPECT_NE(notice.find("\r\n\r\nqzKorvane reports at "), std::string::npos) << notice;
    EXPECT_NE(notice.find("kv-module pick_ew.d did not come back after the restart requested at "),
              std::string::npos)
        << notice;
    bool attempted = false;
    for (const std::string& m : Inbox()) {
        attempted = attempted ||
                    Header(m, "Subject") == "[INST_DEMO] Attempting restart of kv-module pick_ew.d";
    }
    EXPECT_TRUE(attempted);
    std::printf("---- the notice as the SMTP server received it ----\n%s----\n", notice.c_str());
}

}  // namespace
