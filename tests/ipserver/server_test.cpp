// The server over real TCP on loopback, on an ephemeral port. Clients are
// plain non-blocking sockets driven from the test's thread, which also runs
// the server's event loop; every wait is bounded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../foundations/TempDir.h"
#include "../support/HeldPort.h"
#include "../support/Until.h"
#include "core/ipserver/IpServer.h"
#include "foundations/Clock.h"
#include "foundations/dtkBasicUtilities.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Keeps one QCoreApplication alive from before the first test until after the last, so that
// processEvents has an application to work with.
class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // QCoreApplication keeps referring to argc and argv for its whole life, so they are static
        // rather than locals of SetUp.
        static int argc = 1;
        static char name[] = "ipserver_test";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QCoreApplication>(argc, argv);
    }
    // Destroys the application while the program is still running normally, not during the
    // destruction of static objects.
    void TearDown() override { m_app.reset(); }

  private:
    std::unique_ptr<QCoreApplication> m_app;
};

// Registration has to happen before the tests are run, which the initializer of a namespace-scope
// variable ensures. Googletest takes ownership of the object, so nothing deletes it here.
[[maybe_unused]] const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// The usual bound for a wait. It is only reached when something fails, because waits end as soon
// as their condition holds.
constexpr auto kWait = 5s;

// Polling that runs the event loop, which the listener under test needs.
const kvtest::Polling kRunningEvents{
    1ms, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); }};
// A client that must never block: server and client share one thread, so a blocking call would
// stop the server it waits for. Waiting therefore goes through kvtest::Until with kRunningEvents.
// What arrives gathers in m_received, and m_closed stays set once the server's end of the
// connection has been seen.
class TestClient {
  public:
    // Connects from the source address to the server on 127.0.0.1.
    explicit TestClient(uint16_t port, const char* source = "127.0.0.1") {
        // Close-on-exec keeps the socket out of shells started by a test, where an inherited copy
        // would hold the connection open.
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            (connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
             errno != EINPROGRESS)) {
            ADD_FAILURE() << "cannot connect from " << source << ": " << strerror(errno);
            return;
        }
        // The socket becomes writable when the connection is made and is also reported when it
        // fails. The timeout of 0 leaves the waiting to Until, which runs the event loop in
        // between.
        pollfd ready{m_fd, POLLOUT, 0};
        kvtest::Until(
            kWait, [&] { return poll(&ready, 1, 0) == 1; }, kRunningEvents);
        int error = 0;
        socklen_t size = sizeof error;
        // Readiness does not tell success from failure; SO_ERROR holds the actual result of the
        // connect.
        getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size);
        EXPECT_EQ(error, 0) << strerror(error);
    }
    // A connection the system completes on its own: the server's loop does
    // not run, so it stays queued until the server takes it.
    static std::unique_ptr<TestClient> Queued(uint16_t port) {
        // Plain new, because make_unique cannot reach the private constructor.
        std::unique_ptr<TestClient> client(new TestClient());
        client->m_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        // Unlike the public constructor this does not wait for the result, since waiting would run
        // the event loop and let the server accept.
        if (client->m_fd < 0 ||
            (connect(client->m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
             errno != EINPROGRESS)) {
            ADD_FAILURE() << "cannot connect: " << strerror(errno);
        }
        return client;
    }
    ~TestClient() { Close(); }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    // Sends every byte unless the server ends the connection first.
    bool Send(std::string_view bytes) {
        // The view is a copy that shrinks as bytes are taken, so a long text goes out in as many
        // pieces as the socket accepts while the server reads in between.
        bool sent = kvtest::Until(
            kWait,
            [&] {
                // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise
                // SIGPIPE would end the test program.
                const ssize_t n = send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (n > 0) {
                    bytes.remove_prefix(static_cast<std::size_t>(n));
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    // A lasting error ends the wait at once instead of using up the limit. EAGAIN
                    // and EINTR just mean another try.
                    m_failed = true;
                }
                return bytes.empty() || m_failed;
            },
            kRunningEvents);
        // The wait also succeeds on a failure, so m_failed has to be looked at separately.
        return sent && !m_failed;
    }

    // Collects what the server sends until it closes; false when it has not
    // closed within the limit.
    bool WaitClosed(std::chrono::milliseconds limit = kWait) {
        return kvtest::Until(
            limit, [&] { return Pump(); }, kRunningEvents);
    }

    // Whether the server has closed the connection, collecting what came.
    bool Pump() {
        char buffer[65536];
        // Reads until nothing is left. Once closed, the loop is skipped and later calls simply
        // answer true.
        while (!m_closed) {
            const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                // n is passed on because an answer is bytes, not a zero-terminated string.
                m_received.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // An orderly end gives 0. An error such as a reset counts as closed too, because a
                // server that drops a client with unread input may cause one.
                m_closed = true;
            } else {
                // Nothing to read for now: control goes back to the caller so that the event loop
                // can run.
                break;
            }
        }
        return m_closed;
    }

    // Ends the client's sending side; it still reads.
    void HalfClose() { shutdown(m_fd, SHUT_WR); }

    // May be called repeatedly. Setting the descriptor to -1 keeps the destructor from closing a
    // number that the system has since given to something else.
    void Close() {
        if (m_fd >= 0) {
            close(m_fd);
            m_fd = -1;
        }
    }

    const std::string& Received() const { return m_received; }

  private:
    // Leaves the client without a socket; Queued fills it in.
    TestClient() = default;

    int m_fd = -1;
    bool m_failed = false;
    bool m_closed = false;
    std::string m_received;
};

// Lines end in a bare CR, and the server has to pass them on unchanged.
const std::string kStatus =
    "Time=2026-12-20 03:00:00\rMyIdentity=\"Lumivex Manager\"\r"
    "Executing=startstop startstop.d\r";

// What the handler was given, copied because its arguments are references to the server's data.
struct Request {
    int32_t connection;
    std::string peer;
    std::vector<std::string> lines;
};

// Runs one server whose log lines and requests are collected for checking. A test calls Start and
// usually AnswerSendLatest, then connects clients. The handler may be set before or after Start,
// and calling Start again applies new settings to the same server.
class IpServerTest : public ::testing::Test {
  protected:
    // Starts on an ephemeral loopback port with these further settings lines.
    void Start(const std::string& settings) {
        WriteSettings(settings);
        server.StartServer(m_settingsFile, "IpServer");
        // Port 0 means that the server is not listening. A failing ASSERT here leaves Start only;
        // the test body goes on.
        ASSERT_NE(server.ServerPort(), 0) << Log();
    }
    void WriteSettings(const std::string& settings) {
        // The same file is rewritten each time, so a server already started on it finds the new
        // settings when it reads them again.
        m_settingsFile = m_dir.Write("qzKorvane.ini", "[IpServer]\nPort=0\n" + settings);
    }

    // Answers as the manager does: at the first line that is SENDLATEST in
    // any case.
    void AnswerSendLatest(const std::string& text = kStatus) {
        // The text is captured by value, since the handler is called long after this function has
        // returned.
        server.OnRequestReceived([this, text](int32_t& connection, const std::string& peer,
                                              std::vector<std::string>& lines) {
            // Recorded before the search, so requests that get no answer can be checked as well.
            requests.push_back({connection, peer, lines});
            // Starts at 1 because the first element is an empty string and the client's lines
            // follow it.
            for (std::size_t i = 1; i < lines.size(); ++i) {
                // The whole line must match after the change of case: sendLatest does, while
                // SENDLATEST with a trailing blank or a question mark does not.
                if (ToUpperAscii(lines[i]) == "SENDLATEST") {
                    server.SendReply(connection, text);
                    return;
                }
            }
        });
    }

    // Counts log lines that contain the text, each once however often it occurs in the line.
    std::size_t LoggedTimes(const std::string& part) const {
        return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const auto& l) {
            return l.find(part) != std::string::npos;
        }));
    }

    std::string Log() const {
        std::string joined;
        for (const std::string& line : log) {
            joined += line + "\n";
        }
        return joined;
    }
    bool Logged(const std::string& part) const { return Log().find(part) != std::string::npos; }

    // Sends SENDLATEST from a new client and returns what came back; a
    // refused client may see its sending fail.
    std::string Ask(const char* source = "127.0.0.1") {
        TestClient client(server.ServerPort(), source);
        client.Send("SENDLATEST\r\n\r\n");
        EXPECT_TRUE(client.WaitClosed()) << "no answer; log:\n" << Log();
        return client.Received();
    }

    TempDir m_dir;
    std::string m_settingsFile;
    std::vector<std::string> log;
    std::vector<Request> requests;
    // Declared last so that it is destroyed first: its log handler writes to log, which must still
    // exist then.
    IpServer server{[this](const std::string& line) { log.push_back(line); }};
};

TEST_F(IpServerTest, AnswersSendLatestWithTheTextAsGivenThenCloses) {
    Start("");
    AnswerSendLatest();
    EXPECT_TRUE(Logged("Remote status server listening on 127.0.0.1:" +
                       std::to_string(server.ServerPort())));

    using namespace std::string_literals;
    TestClient first(server.ServerPort());
    // The s suffix keeps the zero byte, at which a plain character pointer would end the text.
    ASSERT_TRUE(first.Send("first line\r\nSENDLATEST \r\n\x00\xff"s));
    // The rest comes later, in pieces.
    ASSERT_TRUE(kvtest::Until(
        kWait, [&] { return server.ClientCount() == 1; }, kRunningEvents));
    // The CR LF is split between two sends and must still count as one line end. The empty line
    // that follows ends the request, so the text after it must not appear among the lines.
    ASSERT_TRUE(first.Send("bin\nsendLatest\r"));
    ASSERT_TRUE(first.Send("\n\r\nignored after the end\n\n"));
    ASSERT_TRUE(first.WaitClosed());
    EXPECT_EQ(first.Received(), kStatus);

    EXPECT_EQ(Ask(), kStatus);

    ASSERT_EQ(requests.size(), 2u);
    // Both kinds of line end are stripped, while the trailing blank and the bytes 00 and FF
    // survive. FF and bin are separate literals because the b would otherwise be read as a further
    // hex digit.
    EXPECT_EQ(requests[0].lines, (std::vector<std::string>{"", "first line", "SENDLATEST ",
                                                           "\x00\xff"
                                                           "bin"s,
                                                           "sendLatest"}));
    // Searching backwards from position 0 can match only at the start, so this is a prefix check;
    // the client's port follows and varies.
    EXPECT_EQ(requests[0].peer.rfind("127.0.0.1:", 0), 0u) << requests[0].peer;
    EXPECT_EQ(requests[1].lines, (std::vector<std::string>{"", "SENDLATEST"}));
    EXPECT_NE(requests[0].connection, requests[1].connection);
    EXPECT_EQ(server.ClientCount(), 0u);
}

// The shell example of docs/remote-status.md, run as written (on this server's
// port), prints the answer and ends when the server closes.
TEST_F(IpServerTest, DocumentedShellExampleGetsTheAnswer) {
    // KV_SOURCE_DIR must be set in the environment, because a std::string cannot be made from the
    // null pointer getenv returns otherwise.
    std::ifstream doc(std::string(std::getenv("KV_SOURCE_DIR")) + "/docs/remote-status.md");
    std::string command;
    for (std::string line; std::getline(doc, line);) {
        if (line == "Example, with a shell:") {
            // Skips the blank lines after the heading; the first line with text is the command.
            while (std::getline(doc, line) && line.empty()) {
            }
            command = TrimBlanks(line);
            break;
        }
    }
    // The documented port is searched as text and replaced below by the port this server really
    // got.
    const size_t port = command.find("16070");
    ASSERT_NE(port, std::string::npos) << command;
    Start("");
    AnswerSendLatest();
    command.replace(port, 5, std::to_string(server.ServerPort()));
    const std::string script = m_dir.Write("example.sh", command + "\n");

    std::string output;
    // Atomic because the client thread sets it while the test's thread polls it.
    std::atomic<bool> done = false;
    // Reading the shell's output blocks, so it happens in a thread of its own while this one runs
    // the event loop that has to answer.
    std::thread client([&] {
        // Input comes from /dev/null, so the command cannot wait for the terminal of whoever runs
        // the tests.
        if (FILE* pipe = popen(("bash " + script + " 2>&1 </dev/null").c_str(), "r")) {
            char buffer[512];
            for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
                output.append(buffer, n);
            }
            pclose(pipe);
        }
        done = true;
    });
    const bool ended = kvtest::Until(
        60s, [&] { return done.load(); }, kRunningEvents);
    // The thread writes output, so it has to be joined before output is read.
    client.join();
    EXPECT_TRUE(ended);
    std::string expected = kStatus;
    // The answer's CR line ends are expected as LF in what the shell example prints.
    std::replace(expected.begin(), expected.end(), '\r', '\n');
    EXPECT_EQ(output, expected) << command;
}

TEST_F(IpServerTest, ARequestWithoutSendLatestIsNotAnswered) {
    Start("IdleSeconds=1\n");
    AnswerSendLatest();
    TestClient client(server.ServerPort());
    // A complete request in which no line is exactly SENDLATEST, so the handler is called but
    // sends nothing.
    ASSERT_TRUE(client.Send("STATUS\nSENDLATEST?\n\n"));
    // Closed quietly at the idle limit, nothing sent.
    ASSERT_TRUE(client.WaitClosed());
    EXPECT_EQ(client.Received(), "");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].lines, (std::vector<std::string>{"", "STATUS", "SENDLATEST?"}));
    // This client did end its request, so no line about a dropped client is wanted, in contrast to
    // one whose request stays incomplete.
    EXPECT_FALSE(Logged("dropped")) << Log();
}

TEST_F(IpServerTest, OnlyAllowedClientAddressesAreServed) {
    struct Case {
        const char* allowed;
        const char* source;
        bool served;
    };
    const Case cases[] = {
        {"127.0.0.2", "127.0.0.1", false},
        {"127.0.0.2", "127.0.0.2", true},
        {"10.0.0.0/8, 127.0.0.0/30", "127.0.0.3", true},
        {"127.0.0.0/30", "127.0.0.4", false},
        {"::1", "127.0.0.1", false},
    };
    // Set once: the handler stays in place over the restarts in the loop.
    AnswerSendLatest();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.allowed) + " from " + c.source);
        // Server and log are shared by the cases, so lines and requests of the previous one have
        // to go before the checks below.
        log.clear();
        requests.clear();
        Start(std::string("AllowedClients=") + c.allowed + "\n");
        TestClient client(server.ServerPort(), c.source);
        // A refused client may find the connection closed while it is still sending, so only a
        // served one has to succeed.
        ASSERT_TRUE(client.Send("SENDLATEST\n\n") || !c.served);
        ASSERT_TRUE(client.WaitClosed());
        EXPECT_EQ(client.Received(), c.served ? kStatus : "");
        EXPECT_EQ(requests.size(), c.served ? 1u : 0u);
        EXPECT_EQ(Logged(std::string("Remote status client ") + c.source + ":"), !c.served);
        EXPECT_EQ(Logged("refused: its address is not allowed"), !c.served) << Log();
    }
}

TEST_F(IpServerTest, MisbehavingClientsDoNotHoldUpTheOthers) {
    Start("MaxRequestBytes=1024\nIdleSeconds=60\n");
    AnswerSendLatest();
    // A fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 random(20261220);
    // Makes random bytes. With lineEnds false the LF is left out, so the result is one line that
    // never ends.
    auto garbage = [&](std::size_t size, bool lineEnds) {
        std::string bytes;
        while (bytes.size() < size) {
            const char byte = static_cast<char>(random());
            if (lineEnds || byte != '\n') {
                bytes += byte;
            }
        }
        return bytes;
    };

    TestClient silent(server.ServerPort());
    TestClient noLineEnd(server.ServerPort());
    // 1000 bytes stay below the limit of 1024, so this client is kept waiting for its line end
    // rather than dropped.
    ASSERT_TRUE(noLineEnd.Send(garbage(1000, false)));
    TestClient garbageRequest(server.ServerPort());
    // The x gives the last line some text, so that the two LFs after it are a line end and an
    // empty line, whatever the random part ends with.
    ASSERT_TRUE(garbageRequest.Send(garbage(600, true) + "x\n\n"));
    TestClient endless(server.ServerPort());
    endless.Send(std::string(256 * 1024, 'A'));  // may fail once it is dropped
    ASSERT_TRUE(endless.WaitClosed());
    EXPECT_TRUE(Logged("dropped: request longer than 1024 bytes")) << Log();

    // Answered while the others are still connected, none of them answered.
    EXPECT_EQ(Ask(), kStatus);
    EXPECT_EQ(Ask(), kStatus);
    // The silent client, the endless line and the unanswered request remain; the dropped client
    // and the two that were served are gone. The idle limit of 60 s keeps it from interfering.
    EXPECT_EQ(server.ClientCount(), 3u);
    for (TestClient* other : {&silent, &noLineEnd, &garbageRequest}) {
        EXPECT_FALSE(other->Pump());
        EXPECT_EQ(other->Received(), "");
    }
}

TEST_F(IpServerTest, AClientLeavingBeforeItsLongAnswerHarmsNoOne) {
    Start("");
    // Long enough that the answer does not go out in one write, so a client can leave while part
    // of it is still to be sent.
    const std::string longText(4'000'000, 'x');
    AnswerSendLatest(longText);
    {
        // One leaves before its answer, one in the middle of it.
        TestClient early(server.ServerPort());
        ASSERT_TRUE(early.Send("SENDLATEST\n\n"));
        early.Close();
        TestClient midway(server.ServerPort());
        ASSERT_TRUE(midway.Send("SENDLATEST\n\n"));
        // Waits for the first bytes, so that the close below falls inside the answer.
        ASSERT_TRUE(kvtest::Until(
            kWait, [&] { return midway.Pump() || !midway.Received().empty(); }, kRunningEvents));
        midway.Close();
    }
    // Writing to clients that left must neither stop nor kill the server.
    ASSERT_TRUE(kvtest::Until(
        kWait, [&] { return requests.size() == 2 && server.ClientCount() == 0; }, kRunningEvents))
        << Log();
    EXPECT_EQ(Ask(), longText);
}

TEST_F(IpServerTest, ASilentClientIsDroppedAtTheIdleLimit) {
    Start("IdleSeconds=1\n");
    AnswerSendLatest();
    TestClient silent(server.ServerPort());
    TestClient partial(server.ServerPort());
    // One line has arrived, but without the empty line the request is incomplete and the handler
    // must not be called.
    ASSERT_TRUE(partial.Send("SENDLATEST\n"));  // never ends its request
    ASSERT_TRUE(silent.WaitClosed()) << Log() << server.ClientCount();
    ASSERT_TRUE(partial.WaitClosed()) << Log();
    EXPECT_EQ(partial.Received(), "");
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(Logged("dropped: no complete request within 1 s")) << Log();
    EXPECT_EQ(server.ClientCount(), 0u);
}

TEST_F(IpServerTest, ClientsBeyondTheLimitAreRefusedUntilOneLeaves) {
    Start("MaxClients=2\n");
    AnswerSendLatest();
    TestClient first(server.ServerPort());
    TestClient second(server.ServerPort());
    // A connection is complete for the client before the server has taken it. Without this wait
    // the next client could get a slot meant for one of these two.
    ASSERT_TRUE(kvtest::Until(
        kWait, [&] { return server.ClientCount() == 2; }, kRunningEvents));

    EXPECT_EQ(Ask(), "");
    EXPECT_TRUE(Logged("refused: 2 clients are connected already")) << Log();

    first.Close();
    // The server learns of the close through its event loop, so the slot is free only after this
    // wait.
    ASSERT_TRUE(kvtest::Until(
        kWait, [&] { return server.ClientCount() == 1; }, kRunningEvents));
    EXPECT_EQ(Ask(), kStatus);
}

TEST_F(IpServerTest, AnswersLaterOnceAndOnlyToAWaitingRequest) {
    Start("");
    std::vector<int32_t> waiting;
    // The handler just keeps the connection number and returns, which leaves the request waiting
    // for a later reply.
    server.OnRequestReceived([&](int32_t& connection, const std::string&,
                                 std::vector<std::string>&) { waiting.push_back(connection); });
    TestClient client(server.ServerPort());
    ASSERT_TRUE(client.Send("SENDLATEST\n\n"));
    ASSERT_TRUE(kvtest::Until(
        kWait, [&] { return waiting.size() == 1; }, kRunningEvents));

    // After the event, long and in one piece; a second reply is not sent.
    std::string longText;
    // Numbered entries make a lost, repeated or swapped piece visible, which a run of equal
    // characters would not.
    for (int i = 0; longText.size() < 3'000'000; ++i) {
        longText += "Executing=module" + std::to_string(i) + " module.d\r";
    }
    server.SendReply(waiting[0], longText);
    // The first reply has used up the request, so this one must be logged and not added to the
    // answer still being sent.
    server.SendReply(waiting[0], "again");
    ASSERT_TRUE(client.WaitClosed());
    EXPECT_EQ(client.Received(), longText);
    EXPECT_TRUE(Logged("no request waits on connection " + std::to_string(waiting[0]))) << Log();

    int32_t unknown = 12345;
    server.SendReply(unknown, "nobody");
    EXPECT_TRUE(Logged("no request waits on connection 12345"));
}

TEST_F(IpServerTest, SettingsWindowClosesThroughTheEventLoop) {
    Start("");
    AnswerSendLatest();
    int closed = 0;
    server.OnSettingsClosed([&] { ++closed; });

    // Without a window: closed at once, but not inside the call.
    server.ShowSettings();
    // Checked before the event loop runs again: the handler must not be called from within
    // ShowSettings.
    EXPECT_EQ(closed, 0);
    ASSERT_TRUE(kvtest::Until(
        kWait, [&] { return closed == 1; }, kRunningEvents));

    // A window that changes the settings: the server restarts on them.
    std::function<void()> closeWindow;
    server.SetSettingsWindow(
        [&](const std::string& file, const std::string& section, std::function<void()> done) {
            EXPECT_EQ(file, m_settingsFile);
            EXPECT_EQ(section, "IpServer");
            closeWindow = std::move(done);
        });
    server.ShowSettings();
    ASSERT_TRUE(closeWindow);
    // Waits in order to see that nothing happens: while the window is open no close is reported,
    // and the server goes on serving.
    EXPECT_FALSE(kvtest::Until(
        100ms, [&] { return closed == 2; }, kRunningEvents));
    EXPECT_EQ(Ask(), kStatus);

    WriteSettings("AllowedClients=127.0.0.2\n");
    // Reporting the close twice must count once, so closed goes from 1 to 2 and the wait below for
    // 3 has to fail.
    closeWindow();
    closeWindow();
    ASSERT_TRUE(kvtest::Until(
        kWait, [&] { return closed == 2; }, kRunningEvents));
    EXPECT_FALSE(kvtest::Until(
        100ms, [&] { return closed == 3; }, kRunningEvents));
    // The restart may bring another ephemeral port. Ask reads the port anew for each client, so it
    // follows.
    ASSERT_NE(server.ServerPort(), 0);
    EXPECT_EQ(Ask(), "");
    EXPECT_EQ(Ask("127.0.0.2"), kStatus);
}

TEST_F(IpServerTest, BadSettingsAreReportedAndSafeOnesUsed) {
    // Four faults at once: a host name where an address is needed, a word in the client list, a
    // prefix longer than the 32 bits of an IPv4 address, and a word for a number.
    Start("BindAddress=localhost\nAllowedClients=everyone 127.0.0.1/40\nMaxClients=none\n");
    AnswerSendLatest();
    EXPECT_TRUE(Logged("BindAddress=localhost is not an address; 127.0.0.1 is used")) << Log();
    EXPECT_TRUE(Logged("AllowedClients entry everyone is not an address or network"));
    EXPECT_TRUE(Logged("AllowedClients entry 127.0.0.1/40 is not an address or network"));
    EXPECT_TRUE(Logged("no client address is allowed; loopback is used"));
    EXPECT_TRUE(Logged("MaxClients=none is not a whole number"));
    // With both list entries rejected the server falls back to loopback, so this client is still
    // served.
    EXPECT_EQ(Ask(), kStatus);

    // A port in use: reported, not listening.
    IpServer second([this](const std::string& line) { log.push_back(line); });
    const std::string taken = std::to_string(server.ServerPort());
    m_dir.Write("taken.ini", "[IpServer]\nPort=" + taken + "\n");
    second.StartServer(m_dir / "taken.ini", "IpServer");
    EXPECT_EQ(second.ServerPort(), 0);
    // The text ends at the colon because the system's own reason follows.
    EXPECT_TRUE(Logged("Remote status server cannot listen on 127.0.0.1:" + taken + ": ")) << Log();
}

// A server that cannot listen says so once as a problem, tries again after
// its pause with one log line a try, and listens once the port is free.
TEST_F(IpServerTest, AListenerThatCannotListenIsAProblemAndTriesAgain) {
    kvtest::HeldPort held;
    ASSERT_NE(held.Port(), 0);
    const std::string taken = held.Text();

    std::vector<std::string> problems;
    IpServer::Role role;
    // A pause of one second keeps the test short.
    role.retrySeconds = 1;
    IpServer retrying([this](const std::string& line) { log.push_back(line); }, role);
    // Set before StartServer because the first failure is reported during that call: the count is
    // checked below without running the event loop in between.
    retrying.OnListenProblem([&](const std::string& line) { problems.push_back(line); });
    m_dir.Write("taken.ini", "[IpServer]\nPort=" + taken + "\n");
    retrying.StartServer(m_dir / "taken.ini", "IpServer");
    EXPECT_EQ(retrying.ServerPort(), 0);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "Remote status server cannot listen on 127.0.0.1:" + taken +
                               ": Address already in use; tried again every 1 s");
    // Two further tries at one a second fit well into the 10 s limit. They show in the log alone,
    // while problems stays at one entry.
    ASSERT_TRUE(kvtest::Until(
        10s, [&] { return LoggedTimes("still cannot listen") >= 2; }, kRunningEvents))
        << Log();
    held.Release();
    ASSERT_TRUE(kvtest::Until(
        10s, [&] { return retrying.ServerPort() != 0; }, kRunningEvents))
        << Log();
    EXPECT_EQ(std::to_string(retrying.ServerPort()), taken);
    EXPECT_TRUE(Logged("Remote status server listening on 127.0.0.1:" + taken)) << Log();
    EXPECT_EQ(problems.size(), 1u) << "the retries are no new problem";

    // An address that is not this machine's: the same problem.
    m_dir.Write("elsewhere.ini", "[IpServer]\nPort=0\nBindAddress=192.0.2.7\n");
    IpServer elsewhere([this](const std::string& line) { log.push_back(line); }, role);
    elsewhere.OnListenProblem([&](const std::string& line) { problems.push_back(line); });
    elsewhere.StartServer(m_dir / "elsewhere.ini", "IpServer");
    // Both servers add to the same list, so this is the second entry overall.
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[1],
              "Remote status server cannot listen on 192.0.2.7:0: Cannot assign "
              "requested address; tried again every 1 s");
}

// Most monitoring probes and nc close their sending side at the end of their
// input: that ends the request, and the answer still comes.
TEST_F(IpServerTest, AClientThatHalfClosesGetsItsAnswer) {
    Start("");
    AnswerSendLatest();
    // The request ends with an empty line, with a single line end and with none at all; closing
    // the sending side must complete the last two.
    for (const char* request : {"SENDLATEST\n\n", "SENDLATEST\r\n", "SENDLATEST"}) {
        SCOPED_TRACE(request);
        TestClient client(server.ServerPort());
        ASSERT_TRUE(client.Send(request));
        client.HalfClose();
        ASSERT_TRUE(client.WaitClosed()) << Log();
        EXPECT_EQ(client.Received(), kStatus);
    }
    EXPECT_EQ(requests.size(), 3u);

    // One that closes its sending side without a word is let go quietly.
    TestClient mute(server.ServerPort());
    // No byte was sent, so there is no request to hand on and nothing to log.
    mute.HalfClose();
    ASSERT_TRUE(mute.WaitClosed());
    EXPECT_EQ(mute.Received(), "");
    EXPECT_EQ(requests.size(), 3u);
    ASSERT_TRUE(kvtest::Until(
        kWait, [&] { return server.ClientCount() == 0; }, kRunningEvents));
    EXPECT_FALSE(Logged("dropped")) << Log();
}

TEST_F(IpServerTest, OneAddressCannotTakeEverySlot) {
    // The whole loopback network is allowed, so that a second source address can show that the
    // limit counts by address.
    Start("MaxClientsPerAddress=2\nAllowedClients=127.0.0.0/8\n");
    AnswerSendLatest();
    TestClient first(server.ServerPort());
    TestClient second(server.ServerPort());
    ASSERT_TRUE(kvtest::Until(
        kWait, [&] { return server.ClientCount() == 2; }, kRunningEvents));
    EXPECT_EQ(Ask(), "");
    EXPECT_TRUE(Logged("refused: 2 clients of this address are connected already")) << Log();
    EXPECT_EQ(Ask("127.0.0.2"), kStatus);  // another address is served

    second.Close();
    ASSERT_TRUE(kvtest::Until(
        kWait, [&] { return server.ClientCount() == 1; }, kRunningEvents));
    EXPECT_EQ(Ask(), kStatus);
}

// A client that asks for a long answer and never reads it holds no more than
// the limit, and goes at once, long before the idle limit.
TEST_F(IpServerTest, AClientThatNeverReadsItsLongAnswerIsDropped) {
    // The idle limit of 600 s is far beyond the wait below, so only the reply limit can explain
    // the drop.
    Start("MaxReplyBytes=65536\nIdleSeconds=600\n");
    // 64 MiB is meant to exceed by far what the socket buffers take, so the unread rest stays with
    // the server and passes 65536 bytes.
    const std::string longText(64 * 1024 * 1024, 'x');
    AnswerSendLatest(longText);
    TestClient reader(server.ServerPort());
    ASSERT_TRUE(reader.Send("SENDLATEST\n\n"));
    // Nothing calls Pump during this wait, so the client reads none of its answer while the server
    // tries to send it.
    ASSERT_TRUE(kvtest::Until(
        kWait, [&] { return !requests.empty() && server.ClientCount() == 0; }, kRunningEvents))
        << Log();
    EXPECT_TRUE(Logged("bytes of its answer wait unread, more than 65536")) << Log();
    EXPECT_TRUE(reader.WaitClosed());
    // The bytes already in the socket buffers may still arrive, so the answer is expected to be
    // cut short, not empty.
    EXPECT_LT(reader.Received().size(), longText.size());
}

// Refusals of one address are logged once a minute with their count, so a
// flood of connections cannot flood the log.
TEST_F(IpServerTest, RefusalsAreLoggedOnceAMinutePerAddress) {
    // Declared before the server that holds a pointer to it, so that it is destroyed after that
    // server.
    FakeClock clock;
    IpServer limited([this](const std::string& line) { log.push_back(line); }, &clock);
    WriteSettings("AllowedClients=127.0.0.2\n");
    limited.StartServer(m_dir / "qzKorvane.ini", "IpServer");
    ASSERT_NE(limited.ServerPort(), 0) << Log();
    // The lines of single refusals, as opposed to counts.
    auto refusalLines = [&](const std::string& source) {
        return std::count_if(log.begin(), log.end(), [&](const std::string& line) {
            // The colon ends the address and is followed by the client's port. The second test
            // tells the lines apart: a single refusal reads "refused: " and a count reads "refused
            // within".
            return line.starts_with("Remote status client " + source + ":") &&
                   line.find(" refused: ") != std::string::npos;
        });
    };
    auto refusedOnce = [&](const char* source) {
        TestClient client(limited.ServerPort(), source);
        client.Send("SENDLATEST\n\n");
        EXPECT_TRUE(client.WaitClosed());
    };
    // The first of the five is logged at once and the other four are held back, which gives the 4
    // in the summary below.
    for (int i = 0; i < 5; ++i) {
        refusedOnce("127.0.0.1");
    }
    refusedOnce("127.0.0.3");
    EXPECT_EQ(refusalLines("127.0.0.1"), 1) << Log();
    EXPECT_EQ(refusalLines("127.0.0.3"), 1) << Log();

    // The minute over, the count comes even when nothing more is refused.
    clock.Advance(61);
    ASSERT_TRUE(kvtest::Until(
        kWait,
        [&] {
            return Logged(
                "Remote status client 127.0.0.1: 4 more connections refused within a "
                "minute (its address is not allowed)");
        },
        kRunningEvents))
        << Log();
    // A blank directly after the colon occurs in a count line, where a single refusal has the
    // port. The one refusal of this address was logged, so nothing is left to count.
    EXPECT_FALSE(Logged("Remote status client 127.0.0.3: ")) << Log();
    // The minute is over, so this refusal gets a line of its own and the number of such lines goes
    // to 2.
    refusedOnce("127.0.0.1");
    EXPECT_EQ(refusalLines("127.0.0.1"), 2) << Log();
}

// With no descriptor left the server rests instead of asking the system
// again and again; queued clients are served once descriptors are back.
TEST_F(IpServerTest, OutOfDescriptorsPausesAccepting) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers open descriptors of their own to check what they report.
    GTEST_SKIP() << "no descriptor can be left to the sanitizers";
#endif
    Start("");
    AnswerSendLatest();
    // The clients need descriptors themselves, so they connect before the limit is lowered.
    std::vector<std::unique_ptr<TestClient>> queued;
    for (int i = 0; i < 3; ++i) {
        queued.push_back(TestClient::Queued(server.ServerPort()));
    }
    // Every descriptor number below the limit is in use.
    const int lowestFree = dup(0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none = saved;
    // Only the soft limit is lowered, which a process may raise again up to the hard limit without
    // special rights.
    none.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);

    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    // The condition is never true, so this simply runs the event loop for 1.5 s.
    kvtest::Until(
        1500ms, [] { return false; }, kRunningEvents);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // Restored before the checks, because the queued clients can be accepted only when the server
    // can open descriptors again.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    // User and system time are added, since a loop that keeps asking the system would spend much
    // of its time in the kernel.
    const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) +
                       seconds(after.ru_stime) - seconds(before.ru_stime);
    // A loop that keeps asking uses the processor all the time; one that
    // rests hardly at all, however busy the machine.
    EXPECT_LT(cpu, 0.5 * wall) << cpu << " s of processor in " << wall << " s";
    // One line is expected although the pause of 1 s ends within the 1.5 s measured.
    EXPECT_EQ(LoggedTimes("Remote status server cannot accept a connection: Too many open files; "
                          "accepting again in 1 s"),
              1u)
        << Log();

    // The system completed these connections before the server took them, so their bytes wait in
    // the queue. All are sent first, so the three are waiting together.
    for (auto& client : queued) {
        ASSERT_TRUE(client->Send("SENDLATEST\n\n"));
    }
    for (auto& client : queued) {
        ASSERT_TRUE(client->WaitClosed()) << Log();
        EXPECT_EQ(client->Received(), kStatus);
    }
}

// Another listener on the same handling: its own section, defaults and name.
TEST_F(IpServerTest, ARoleNamesTheLogLinesAndGivesTheDefaults) {
    // The file's Metrics section gives neither a port nor a client list, so both must come from
    // these defaults.
    IpServerSettings defaults;
    defaults.port = 0;
    defaults.allowedClients = {"127.0.0.2"};
    IpServer::Role role;
    role.name = "Metrics";
    role.defaults = defaults;
    IpServer metrics([this](const std::string& line) { log.push_back(line); }, role);
    metrics.OnRequestReceived(
        [&](int32_t& connection, const std::string&, std::vector<std::string>&) {
            metrics.SendReply(connection, "answer");
        });
    // The port in the IpServer section is a trap: a server that read the wrong section would not
    // use the ephemeral port from the defaults.
    const std::string file =
        m_dir.Write("roles.ini", "[IpServer]\nPort=1\n[Metrics]\nMaxClients=x\n");
    metrics.StartServer(file, "Metrics");
    ASSERT_NE(metrics.ServerPort(), 0) << Log();
    EXPECT_TRUE(
        Logged("Metrics server: MaxClients=x is not a whole number from 1 to 1000; 16 is "
               "used"))
        << Log();
    EXPECT_TRUE(
        Logged("Metrics server listening on 127.0.0.1:" + std::to_string(metrics.ServerPort())));

    TestClient refused(metrics.ServerPort(), "127.0.0.1");
    refused.Send("x\n\n");
    ASSERT_TRUE(refused.WaitClosed());
    EXPECT_TRUE(Logged("Metrics client 127.0.0.1:")) << Log();
    TestClient served(metrics.ServerPort(), "127.0.0.2");
    ASSERT_TRUE(served.Send("x\n\n"));
    ASSERT_TRUE(served.WaitClosed());
    EXPECT_EQ(served.Received(), "answer");
    // The usual name must not slip into any line of a server that was given another one.
    EXPECT_FALSE(Logged("Remote status")) << Log();
}

}  // namespace
}  // namespace korvane
