// kv-statusmailer: the mail text, the spool and the credentials check as
// parts, then the program itself between a real ring and a real SMTP server
// (aiosmtpd, tests/statusmailer/smtp_server.py).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "Delivery.h"
#include "Inbox.h"
#include "MailText.h"
#include "Process.h"
#include "Spool.h"
#include "transport.h"

namespace {

namespace fs = std::filesystem;
using korvane::StatusMessage;
using livetest::ReadText;
using livetest::Until;

StatusMessage Message(const std::string& recipient, const std::string& subject,
                      std::vector<std::string> body) {
    StatusMessage m;
    m.Recipient = recipient;
    m.Subject = subject;
    m.Time = 46011.604166666664;  // 2025-12-20 14:30:00 local
    m.Kind = "E";
    m.Body = std::move(body);
    return m;
}

fs::path ScratchDir(const std::string& what) {
    fs::path dir =
        fs::temp_directory_path() / ("kv-mailer-" + what + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// ---- the mail text ------------------------------------------------------

TEST(MailText, HeadersAndBodyWithCrLf) {
    const std::string text = statusmailer::ComposeMail(
        Message("ops@example.org", "Attempting restart of kv-module pick_ew.d",
                {"qzKorvane reports at 2025-12-20 14:30:00:", "", "third\tline"}),
        {"korvane@example.org", {"ops@example.org", "duty@example.org"}, "abc@example.org"});
    const std::string head = text.substr(0, text.find("\r\n\r\n") + 2);
    EXPECT_NE(head.find("\r\nFrom: korvane@example.org\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nTo: ops@example.org, duty@example.org\r\n"), std::string::npos);
    EXPECT_NE(head.find("\r\nSubject: Attempting restart of kv-module pick_ew.d\r\n"),
              std::string::npos);
    EXPECT_NE(head.find("\r\nMessage-ID: <abc@example.org>\r\n"), std::string::npos);
    EXPECT_TRUE(head.starts_with("Date: Sat, 20 Dec 2025 14:30:00 ")) << head;
    EXPECT_EQ(text.substr(head.size() + 2),
              "qzKorvane reports at 2025-12-20 14:30:00:\r\n\r\nthird\tline\r\n");
}

TEST(MailText, NoLineBreakForgesAHeaderOrABareLineEnd) {
    const std::string text = statusmailer::ComposeMail(
        Message("ops@example.org", "disk full\r\nBcc: victim@example.org", {"one\ntwo\r", "x\ry"}),
        {"k@example.org", {"ops@example.org"}, "id@example.org"});
    EXPECT_NE(text.find("Subject: disk full  Bcc: victim@example.org\r\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("\r\nBcc:"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\r\n\r\none\r\ntwo\r\nx y\r\n")) << text;
    EXPECT_EQ(statusmailer::HeaderValue("D\xC3\xA9p\xC3\xB4t"), "=?UTF-8?B?RMOpcMO0dA==?=");
}

TEST(MailText, RecipientsAliasesAndAddresses) {
    const statusmailer::Aliases aliases{{"ONCALL", {"a@example.org", "page:Duty"}}};
    struct Case {
        std::string field;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"ops@example.org", {"ops@example.org"}},
        {" a@x.org , b@y.org ", {"a@x.org", "b@y.org"}},
        {"OnCall", {"a@example.org", "page:Duty"}},
        {"oncall,c@z.org", {"a@example.org", "page:Duty", "c@z.org"}},
        {"", {}},
        {" , ", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(statusmailer::ResolveRecipients(c.field, aliases), c.expected) << c.field;
    }
    for (const char* bad : {"", "a b@x.org", "a@x.org>\r\nRCPT TO:<b@y.org", "<a@x.org>"}) {
        EXPECT_FALSE(statusmailer::UsableAddress(bad)) << bad;
    }
    EXPECT_TRUE(statusmailer::UsableAddress("ops@example.org"));
}

// ---- the spool ----------------------------------------------------------

TEST(Spool, KeepsOrderSurvivesReopeningAndForgetsHalfWrittenFiles) {
    const fs::path dir = ScratchDir("spool");
    std::string error;
    {
        statusmailer::Spool spool((dir / "spool").string());
        ASSERT_TRUE(spool.Open(error)) << error;
        EXPECT_EQ(fs::status(dir / "spool").permissions() & fs::perms::all, fs::perms::owner_all);
        for (const char* text : {"first", "second", "third"}) {
            ASSERT_TRUE(spool.Add(std::string("id-") + text, text, error)) << error;
        }
        EXPECT_TRUE(spool.Taken("id-second"));
        EXPECT_FALSE(spool.Taken("id-fourth"));
        std::vector<std::string> pending = spool.Pending();
        ASSERT_EQ(pending.size(), 3u);
        EXPECT_EQ(ReadText(pending[0]), "first");
        ASSERT_TRUE(spool.Remove(pending[0], error)) << error;
        ASSERT_TRUE(spool.SetAside(pending[1], error)) << error;
    }
    // A crash in the middle of writing leaves a temporary file behind.
    std::ofstream(dir / "spool/.00000000000000000009.msg.tmp-1-2") << "half";
    statusmailer::Spool again((dir / "spool").string());
    ASSERT_TRUE(again.Open(error)) << error;
    EXPECT_TRUE(again.Taken("id-first") && again.Taken("id-second") && again.Taken("id-third"));
    EXPECT_FALSE(fs::exists(dir / "spool/.00000000000000000009.msg.tmp-1-2"));
    ASSERT_TRUE(again.Add("id-fourth", "fourth", error));
    std::vector<std::string> pending = again.Pending();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(ReadText(pending[0]), "third");
    EXPECT_EQ(ReadText(pending[1]), "fourth");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "spool/failed"), {}), 1);
    fs::remove_all(dir);
}

TEST(Spool, JournalStaysBoundedAndKeepsTheNewest) {
    const fs::path dir = ScratchDir("journal");
    std::string error;
    constexpr size_t keep = 16;
    const size_t total = 2 * keep + 10;
    {
        statusmailer::Spool spool(dir.string(), keep);
        ASSERT_TRUE(spool.Open(error));
        for (size_t i = 0; i < total; ++i) {
            ASSERT_TRUE(spool.Add("id" + std::to_string(i), "x", error)) << error;
        }
    }
    statusmailer::Spool again(dir.string(), keep);
    ASSERT_TRUE(again.Open(error));
    EXPECT_TRUE(again.Taken("id" + std::to_string(total - 1)));
    EXPECT_TRUE(again.Taken("id" + std::to_string(total - keep)));
    EXPECT_FALSE(again.Taken("id0"));
    std::ifstream journal(dir / "taken.journal");
    size_t lines = 0;
    for (std::string line; std::getline(journal, line);) {
        ++lines;
    }
    EXPECT_LE(lines, 2 * keep);
    fs::remove_all(dir);
}

// ---- the credentials file -----------------------------------------------

TEST(Credentials, OnlyAFileOfItsOwnerAloneIsRead) {
    const fs::path dir = ScratchDir("credentials");
    const std::string path = (dir / "smtp.secret").string();
    std::ofstream(path) << "mailer\r\nhunter2 pass word\n";
    struct Case {
        mode_t mode;
        bool accepted;
    };
    for (const Case& c : {Case{0600, true}, Case{0400, true}, Case{0640, false}, Case{0604, false},
                          Case{0620, false}, Case{0644, false}}) {
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        statusmailer::Credentials credentials;
        std::string error;
        EXPECT_EQ(statusmailer::ReadCredentials(path, credentials, error), c.accepted) << c.mode;
        if (c.accepted) {
            EXPECT_EQ(credentials.user, "mailer");
            EXPECT_EQ(credentials.password, "hunter2 pass word");
        } else {
            EXPECT_NE(error.find("readable by its owner only (chmod 600)"), std::string::npos)
                << error;
            EXPECT_EQ(error.find("hunter2"), std::string::npos);
        }
    }
    statusmailer::Credentials credentials;
    std::string error;
    EXPECT_FALSE(statusmailer::ReadCredentials((dir / "missing").string(), credentials, error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    fs::create_symlink(path, dir / "link");
    EXPECT_FALSE(statusmailer::ReadCredentials((dir / "link").string(), credentials, error));
    fs::remove_all(dir);
}

// ---- the program between a ring and an SMTP server -----------------------

constexpr long kStatusRing = 1040;  // STATUS_RING of the demonstration
constexpr unsigned char kStatusType = 150;
constexpr unsigned char kModKorvane = 2;
constexpr unsigned char kInstDemo = 73;

// One message as the SMTP server saved it.
struct Received {
    std::string data;
    std::string facts;  // the envelope, as JSON
    std::string Header(const std::string& name) const { return inbox::Header(data, name); }
    std::string Body() const { return data.substr(data.find("\r\n\r\n") + 4); }
};

class MailerTest : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = ScratchDir("live");
        fs::create_directories(dir_ / "log");
        fs::copy(fs::path(std::getenv("KV_SOURCE_DIR")) / "demo/params", dir_ / "params");
        std::ofstream(dir_ / "params/earthworm.d", std::ios::app)
            << " Module   MOD_STATUSMAILER  8\n";
        const std::string bin = std::getenv("KV_BINARY_DIR");
        setenv(
            "PATH",
            (bin + "/tools/statusmailer:" + bin + "/tools/vocaro-testserver:" + std::getenv("PATH"))
                .c_str(),
            1);
        setenv("KV_RING_NAMESPACE", ("mailer" + std::to_string(getpid())).c_str(), 1);
        setenv("KV_RING_FORMAT", "own", 1);
        setenv("EW_PARAMS", (dir_ / "params").c_str(), 1);
        setenv("EW_LOG", (dir_ / "log").c_str(), 1);
        setenv("EW_INSTALLATION", "INST_DEMO", 1);
        ASSERT_EQ(tport_create(&ring_, 64 * 1024, kStatusRing), 0) << tport_error();
    }

    void TearDown() override {
        livetest::Stop(mailer_);
        livetest::Stop(server_);
        livetest::Stop(pager_);
        tport_destroy(&ring_);
        fs::remove_all(dir_);
    }

    // The SMTP server; on the given port, or a free one it reports.
    void StartServer(const std::vector<std::string>& options = {}) {
        std::vector<std::string> args{
            "/usr/bin/python3",
            std::string(std::getenv("KV_SOURCE_DIR")) + "/tests/statusmailer/smtp_server.py",
            (dir_ / "inbox").string()};
        args.insert(args.end(), options.begin(), options.end());
        if (port_ != 0) {
            args.insert(args.end(), {"--port", std::to_string(port_)});
        }
        const std::string out = (dir_ / "smtp.out").string();
        fs::remove(out);
        server_ = livetest::Spawn(args, out);
        ASSERT_GT(server_, 0);
        std::string text;
        ASSERT_TRUE(Until(60, [&] {
            text = ReadText(out);
            return text.find("listening ") != std::string::npos;
        })) << text;
        port_ = std::stoi(text.substr(text.find("listening ") + 10));
    }

    // A free port for a server that is not running yet.
    int FreePort() {
        StartServer();
        livetest::Stop(server_);
        return port_;
    }

    void WriteModuleFile(const std::vector<std::string>& more = {}) {
        std::ofstream out(dir_ / "params/statusmailer.d", std::ios::trunc);
        out << "MyModuleId MOD_STATUSMAILER\nRingName STATUS_RING\nHeartBeatInt 2\n"
            << "SpoolDir mailspool\nSender korvane@demo.example.org\n"
            << "SmtpUrl smtp://127.0.0.1:" << port_ << "\nRetryFirst 0.5\nRetryMost 2\n";
        for (const std::string& line : more) {
            out << line << "\n";
        }
    }

    void StartMailer() {
        mailer_ =
            livetest::Spawn({"kv-statusmailer", "statusmailer.d"}, (dir_ / "mailer.out").string());
        ASSERT_GT(mailer_, 0);
        ++starts_;
        ASSERT_TRUE(Until(30, [&] { return MailerSaid("reading STATUS_RING", starts_); }))
            << ReadText((dir_ / "mailer.out").string());
    }
    bool MailerSaid(const std::string& text, size_t times = 1) {
        const std::string out = ReadText((dir_ / "mailer.out").string());
        size_t n = 0;
        for (size_t at = 0; (at = out.find(text, at)) != std::string::npos; at += text.size()) {
            ++n;
        }
        return n >= times;
    }

    void Put(const StatusMessage& m) {
        const MSG_LOGO logo{kStatusType, kModKorvane, kInstDemo};
        const std::string text = m.Encode();
        ASSERT_EQ(tport_putmsg(&ring_, &logo, static_cast<long>(text.size()), text.data()), PUT_OK);
    }

    std::vector<Received> Inbox() {
        std::vector<Received> mail;
        const std::set<fs::path> names = inbox::Messages(dir_ / "inbox");
        for (const fs::path& p : names) {
            fs::path facts = p;
            facts.replace_extension(".json");
            if (Until(10, [&] { return fs::exists(facts); })) {
                mail.push_back({ReadText(p.string()), ReadText(facts.string())});
            }
        }
        return mail;
    }
    size_t Spooled() {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(dir_ / "log/mailspool")) {
            n += e.path().extension() == ".msg" ? 1 : 0;
        }
        return n;
    }

    fs::path dir_;
    SHM_INFO ring_{};
    int port_ = 0;
    pid_t server_ = -1;
    pid_t mailer_ = -1;
    pid_t pager_ = -1;
    size_t starts_ = 0;  // of the mailer, whose output goes on in one file
};

TEST_F(MailerTest, MessagesArriveWithTheirHeadersAndBodyOverStartTls) {
    StartServer({"--tls-dir", dir_.string(), "--require-tls", "--login", "mailer:hunter2 x"});
    const fs::path secret = dir_ / "smtp.secret";
    std::ofstream(secret) << "mailer\nhunter2 x\n";
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    WriteModuleFile({"UseTls Try", "CaFile " + (dir_ / "cert.pem").string(),
                     "CredentialsFile " + secret.string(),
                     "Alias oncall duty@example.org ops@example.org"});
    StartMailer();
    Put(Message("ops@example.org", "Attempting restart of kv-module pick_ew.d",
                {"qzKorvane reports at 2025-12-20 14:30:00:",
                 "Sending restart command for kv-module pick_ew.d",
                 "Input file unchanged - created 2025-12-20 09:00:00"}));
    Put(Message("OnCall", "Second", {"one line"}));
    std::vector<Received> mail;
    ASSERT_TRUE(Until(60, [&] { return (mail = Inbox()).size() == 2; }))
        << ReadText((dir_ / "mailer.out").string());

    EXPECT_EQ(mail[0].Header("From"), "korvane@demo.example.org");
    EXPECT_EQ(mail[0].Header("To"), "ops@example.org");
    // The installation (EW_INSTALLATION) leads the subject of every mail.
    EXPECT_EQ(mail[0].Header("Subject"), "[INST_DEMO] Attempting restart of kv-module pick_ew.d");
    EXPECT_TRUE(mail[0].Header("Date").starts_with("Sat, 20 Dec 2025 14:30:00 "));
    EXPECT_TRUE(mail[0].Header("Message-ID").ends_with("@demo.example.org>"));
    EXPECT_EQ(mail[0].Body(),
              "qzKorvane reports at 2025-12-20 14:30:00:\r\n"
              "Sending restart command for kv-module pick_ew.d\r\n"
              "Input file unchanged - created 2025-12-20 09:00:00\r\n");
    EXPECT_NE(mail[0].facts.find("\"mail_from\": \"korvane@demo.example.org\""), std::string::npos)
        << mail[0].facts;
    EXPECT_NE(mail[0].facts.find("\"tls\": true"), std::string::npos) << mail[0].facts;
    EXPECT_NE(mail[0].facts.find("\"login\": \"mailer\""), std::string::npos) << mail[0].facts;
    EXPECT_FALSE(MailerSaid("hunter2"));
    EXPECT_NE(mail[1].facts.find("\"rcpt_tos\": [\"duty@example.org\", \"ops@example.org\"]"),
              std::string::npos)
        << mail[1].facts;
    EXPECT_EQ(mail[1].Header("Subject"), "[INST_DEMO] Second");
    EXPECT_TRUE(Until(10, [&] { return Spooled() == 0; }));
    std::printf("%s", mail[0].data.c_str());  // for whoever reads the test's output
}

TEST_F(MailerTest, TlsDemandedButNotOfferedKeepsTheMessage) {
    StartServer();
    WriteModuleFile({"UseTls All"});
    StartMailer();
    Put(Message("ops@example.org", "Kept", {"body"}));
    ASSERT_TRUE(Until(30, [&] { return MailerSaid("delivery of ", 2); }))
        << ReadText((dir_ / "mailer.out").string());
    EXPECT_TRUE(Inbox().empty());
    EXPECT_EQ(Spooled(), 1u);
}

TEST_F(MailerTest, WithTheServerDownMessagesWaitAcrossARestartAndArriveOnce) {
    port_ = FreePort();
    WriteModuleFile({"SubjectPrefix"});  // no prefix: the subjects as Korvane wrote them
    StartMailer();
    Put(Message("ops@example.org", "one", {"1"}));
    Put(Message("ops@example.org", "two", {"2"}));
    ASSERT_TRUE(Until(30, [&] { return Spooled() == 2 && MailerSaid("next try in", 2); }))
        << ReadText((dir_ / "mailer.out").string());
    ASSERT_EQ(livetest::Stop(mailer_), 0);

    // The ring still holds both; the restarted mailer must not take them again.
    StartMailer();
    EXPECT_TRUE(MailerSaid("2 waiting"));
    Put(Message("ops@example.org", "three", {"3"}));
    ASSERT_TRUE(Until(30, [&] { return Spooled() == 3; }));
    StartServer();
    std::vector<Received> mail;
    ASSERT_TRUE(Until(60, [&] { return (mail = Inbox()).size() >= 3 && Spooled() == 0; }))
        << ReadText((dir_ / "mailer.out").string());
    // A later message marks the end: anything taken twice would come before it.
    Put(Message("ops@example.org", "four", {"4"}));
    ASSERT_TRUE(Until(60, [&] { return Inbox().back().Header("Subject") == "four"; }));
    mail = Inbox();
    ASSERT_EQ(mail.size(), 4u);
    EXPECT_EQ(mail[0].Header("Subject"), "one");
    EXPECT_EQ(mail[1].Header("Subject"), "two");
    EXPECT_EQ(mail[2].Header("Subject"), "three");
}

TEST_F(MailerTest, ARefusedRecipientIsSetAsideAndTheNextStillGoes) {
    StartServer();
    WriteModuleFile();
    StartMailer();
    Put(Message("nobody@example.org", "refused", {"x"}));
    Put(Message("ops@example.org", "accepted", {"y"}));
    std::vector<Received> mail;
    ASSERT_TRUE(Until(60, [&] { return (mail = Inbox()).size() == 1 && Spooled() == 0; }))
        << ReadText((dir_ / "mailer.out").string());
    EXPECT_EQ(mail[0].Header("Subject"), "[INST_DEMO] accepted");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "log/mailspool/failed"), {}), 1);
    EXPECT_TRUE(MailerSaid("(server answered 550)"));
}

TEST_F(MailerTest, PagerRecipientsGoThroughTheAlertClient) {
    const std::string out = (dir_ / "pager.out").string();
    pager_ = livetest::Spawn({"vocaro-testserver"}, out);
    ASSERT_GT(pager_, 0);
    std::string text;
    ASSERT_TRUE(Until(30, [&] {
        text = ReadText(out);
        return text.find("listening 127.0.0.1:") != std::string::npos;
    }));
    const std::string pagerPort =
        std::to_string(std::stoi(text.substr(text.find("listening 127.0.0.1:") + 20)));
    StartServer();
    WriteModuleFile({"PagerPrefix page:", "PagerHost 127.0.0.1", "PagerService " + pagerPort,
                     "SubjectPrefix North  site:"});
    StartMailer();
    Put(Message("page:Ops, ops@example.org", "Disk /data filling", {"free 2%"}));
    ASSERT_TRUE(Until(60,
                      [&] {
                          return ReadText(out).find("North site: Disk /data filling / free 2%") !=
                                 std::string::npos;
                      }))
        << ReadText(out) << ReadText((dir_ / "mailer.out").string());
    text = ReadText(out);
    EXPECT_NE(text.find("\"Ops\""), std::string::npos) << text;
    ASSERT_TRUE(Until(30, [&] { return Inbox().size() == 1; }));
    EXPECT_NE(Inbox()[0].facts.find("[\"ops@example.org\"]"), std::string::npos);
    EXPECT_EQ(Inbox()[0].Header("Subject"), "North site: Disk /data filling");
}

TEST_F(MailerTest, ACredentialsFileOpenToOthersIsRefusedWithAClearError) {
    StartServer();
    const fs::path secret = dir_ / "smtp.secret";
    std::ofstream(secret) << "mailer\nhunter2\n";
    chmod(secret.c_str(), 0644);
    WriteModuleFile({"CredentialsFile " + secret.string()});
    mailer_ =
        livetest::Spawn({"kv-statusmailer", "statusmailer.d"}, (dir_ / "mailer.out").string());
    EXPECT_EQ(livetest::WaitFor(mailer_, 30), 1);
    mailer_ = -1;
    const std::string said = ReadText((dir_ / "mailer.out").string());
    EXPECT_NE(said.find("credentials file " + secret.string() +
                        " is open to others (mode 0644); make it readable by its owner only"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("hunter2"), std::string::npos);
}

}  // namespace
