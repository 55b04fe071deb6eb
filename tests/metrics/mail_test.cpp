// The status mailers in Korvane's metrics: the state file's format both
// sides share, the spool found through the mailer's input file, reads that
// never wait, and the mailer's samples in both expositions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "metrics/Exposition.h"
#include "metrics/MailFacts.h"

namespace korvane::metrics {
namespace {

namespace fs = std::filesystem;

TEST(MailState, TextReadsBackAndAnythingElseIsRefused) {
    MailState state;
    state.updatedSeconds = 1797999950.25;
    state.pid = 4242;
    state.waiting = 3;
    state.oldestSeconds = 1797999100;
    state.spoolError = "cannot spool: cannot open taken.journal\n(a link)";
    state.lastErrorSeconds = 1797999940;
    state.lastError = "delivery of 1.msg failed (Couldn't connect to server)";
    MailState read;
    std::string error;
    ASSERT_TRUE(ParseMailState(MailStateText(state), read, error)) << error;
    EXPECT_EQ(read.updatedSeconds, 1797999950.25);
    EXPECT_EQ(read.pid, 4242);
    EXPECT_EQ(read.waiting, 3u);
    EXPECT_EQ(read.oldestSeconds, 1797999100);
    // A line break in a text cannot start a line of its own.
    EXPECT_EQ(read.spoolError, "cannot spool: cannot open taken.journal (a link)");
    EXPECT_EQ(read.lastErrorSeconds, 1797999940);
    EXPECT_EQ(read.lastError, state.lastError);

    // Nothing waits: no oldest; no error yet: none.
    ASSERT_TRUE(ParseMailState("updated 5\nwaiting 0\nlater_key x\n", read, error));
    EXPECT_FALSE(read.oldestSeconds);
    EXPECT_FALSE(read.lastErrorSeconds);
    EXPECT_TRUE(read.spoolError.empty());

    for (const char* text :
         {"", "updated 5\n", "waiting 2\n", "updated 5\nwaiting 2", "updated soon\nwaiting 2\n",
          "updated 5\nwaiting -2\n", "[Korvane]\nwaiting=2\n"}) {
        EXPECT_FALSE(ParseMailState(text, read, error)) << text;
        EXPECT_FALSE(error.empty());
    }
}

TEST(MailState, SpoolIsTheInputFilesLastSpoolDirBesideTheLogs) {
    EXPECT_EQ(MailerSpool(" MyModuleId MOD_STATUSMAILER\n SpoolDir mailspool\n", "/ew/log"),
              "/ew/log/mailspool");
    EXPECT_EQ(MailerSpool("spooldir \"/var/spool/kv mail\"  # comment\n", "/ew/log"),
              "/var/spool/kv mail");
    EXPECT_EQ(MailerSpool("SpoolDir a\r\nSpoolDir b\r\n", "/l"), "/l/b");
    EXPECT_EQ(MailerSpool("# SpoolDir a\nSpoolDirs b\nSpoolDir\n", "/l"), "");
}

class MailFactsTest : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kv-mailfacts-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "params");
        fs::create_directories(dir_ / "log/mailspool");
        std::ofstream(dir_ / "params/statusmailer.d") << "SpoolDir mailspool\n";
    }
    void TearDown() override { fs::remove_all(dir_); }

    MailerFacts Read(double now = 1000) {
        return ReadMailerFacts("MOD_STATUSMAILER", "statusmailer.d", (dir_ / "params").string(),
                               (dir_ / "log").string(), now);
    }
    fs::path StatePath() const { return dir_ / "log/mailspool/state"; }

    fs::path dir_;
};

TEST_F(MailFactsTest, TheStateIsReadAndShownInBothForms) {
    MailState state;
    state.updatedSeconds = 998;
    state.waiting = 2;
    state.oldestSeconds = 700;
    state.lastErrorSeconds = 990;
    state.lastError = "delivery of 1.msg to ops@example.org failed (Couldn't connect to server)";
    std::ofstream(StatePath()) << MailStateText(state);

    Facts facts;
    facts.mailers.push_back(Read());
    const MailerFacts& m = facts.mailers[0];
    ASSERT_TRUE(m.state) << m.problem;
    EXPECT_EQ(m.spool, (dir_ / "log/mailspool").string());

    const std::string labels = "{module=\"MOD_STATUSMAILER\",spool=\"" + m.spool + "\"}";
    const std::string text = PrometheusText(facts);
    for (const std::string& sample :
         {"korvane_mail_waiting_messages" + labels + " 2",
          "korvane_mail_oldest_waiting_age_seconds" + labels + " 300",
          "korvane_mail_spool_ok" + labels + " 1", "korvane_mail_state_age_seconds" + labels + " 2",
          "korvane_mail_last_error_timestamp_seconds" + labels + " 990"}) {
        EXPECT_NE(text.find("\n" + sample + "\n"), std::string::npos) << sample << "\n" << text;
    }
    const nlohmann::json json = StatusJson(facts).at("mailers").at(0);
    EXPECT_EQ(json.at("module"), "MOD_STATUSMAILER");
    EXPECT_EQ(json.at("waiting_messages"), 2);
    EXPECT_EQ(json.at("spool_ok"), true);
    EXPECT_EQ(json.at("last_error"), state.lastError);
    EXPECT_TRUE(json.at("spool_error").is_null());
    EXPECT_TRUE(json.at("state_problem").is_null());

    // A mailer that cannot spool: spool_ok 0 and the reason; with nothing
    // waiting there is no oldest age.
    state.waiting = 0;
    state.oldestSeconds.reset();
    state.spoolError = "cannot spool: cannot open taken.journal: Too many levels of symbolic links";
    std::ofstream(StatePath(), std::ios::trunc) << MailStateText(state);
    facts.mailers = {Read()};
    EXPECT_NE(PrometheusText(facts).find("\nkorvane_mail_spool_ok" + labels + " 0\n"),
              std::string::npos);
    EXPECT_EQ(PrometheusText(facts).find("korvane_mail_oldest_waiting_age_seconds{"),
              std::string::npos);
    const nlohmann::json down = StatusJson(facts).at("mailers").at(0);
    EXPECT_EQ(down.at("spool_ok"), false);
    EXPECT_EQ(down.at("spool_error"), state.spoolError);
    EXPECT_TRUE(down.at("oldest_waiting_age_seconds").is_null());
}

// What stands where a file should be is said, never waited for: each case
// is read on a thread the test gives a bound.
TEST_F(MailFactsTest, AStateOrInputFileThatCannotBeReadIsAProblemNotAWait) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& dir)> make;
        const char* problem;
    };
    const Case cases[] = {
        {"no state yet", [](const fs::path&) {}, "log/mailspool/state"},
        {"a FIFO in place of the state",
         [](const fs::path& d) { ASSERT_EQ(mkfifo((d / "log/mailspool/state").c_str(), 0600), 0); },
         "FIFO"},
        {"a huge state",
         [](const fs::path& d) {
             std::ofstream(d / "log/mailspool/state")
                 << "updated 1\nwaiting 1\n"
                 << std::string(kLargestMailState, '#') << "\n";
         },
         "larger"},
        {"something else",
         [](const fs::path& d) { std::ofstream(d / "log/mailspool/state") << "hello\n"; },
         "not a mailer's state"},
        {"a FIFO in place of the input file",
         [](const fs::path& d) {
             fs::remove(d / "params/statusmailer.d");
             ASSERT_EQ(mkfifo((d / "params/statusmailer.d").c_str(), 0600), 0);
         },
         "FIFO"},
        {"no SpoolDir",
         [](const fs::path& d) {
             std::ofstream(d / "params/statusmailer.d", std::ios::trunc) << "RingName X\n";
         },
         "names no SpoolDir"},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        c.make(dir_);
        auto read = std::async(std::launch::async, [&] { return Read(); });
        ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready) << c.what;
        Facts facts;
        facts.mailers.push_back(read.get());
        const MailerFacts& m = facts.mailers[0];
        EXPECT_FALSE(m.state) << c.what;
        EXPECT_NE(m.problem.find(c.problem), std::string::npos) << c.what << ": " << m.problem;
        // The mailer is listed, without samples, and the problem told.
        EXPECT_EQ(PrometheusText(facts).find("korvane_mail_waiting_messages{"), std::string::npos);
        const nlohmann::json json = StatusJson(facts).at("mailers").at(0);
        EXPECT_TRUE(json.at("waiting_messages").is_null()) << c.what;
        EXPECT_EQ(json.at("state_problem"), m.problem);
    }
}

}  // namespace
}  // namespace korvane::metrics
