// Whole requests through a loopback server: the bytes on the wire, the reply
// lines, the status rules, connecting, hosts and services.
#include <gmock/gmock.h>

#include <thread>

#include "exchange.h"
#include "hostopt.h"
#include "netutil.h"
#include "sockclient.h"
#include "vocaclog.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The message the request record defines for a command string, with the
// caller's user name that the client adds.
std::vector<uint8_t> ExpectedMessage(const std::string& command) {
    auto rec = std::make_unique<VocaroClient>();
    rec->Socket = -1;
    rec->ProtocolLevel = kProtocolLevel;
    // Both arrays have one element more than the limits 1024 and 128 passed to ParseCLParms.
    char buffer[1025];
    char* words[129];
    int count = 0;
    EXPECT_EQ(ParseCLParms(command.c_str(), buffer, 1024, 128, &count, words, rec.get()), 0);
    EXPECT_EQ(
        GetCLParms(count, words, 1, 0, rec.get(), "127.0.0.1", "vocaro", "", 5, 2, 10, 30, 20), 0)
        << rec->WorkBuffer;
    char user[kUserNameMax + 1];
    // The name is added only when the system supplies one; otherwise the expected bytes are built
    // without it.
    if (GetClientUserName(user) == 0) {
        SetClientUserName(user, &rec->BaseBlock, rec->WorkBuffer);
    }
    // The same request word that the decoded request is checked for further down.
    HostToNetOption(rec.get(), 0x48);
    return {rec->SendBuffer, rec->SendBuffer + rec->SendLength};
}

// Adds nothing to ExchangeTest; it only gives these tests a suite name of their own.
class SockClientTest : public ExchangeTest {};

TEST_F(SockClientTest, ServerReceivesTheBytesTheRecordDefines) {
    const char* commands[] = {
        "-i Ops -m 'test page'",
        "-l ops,duty -m alarm -thru 5 -priority 9",
        "-g Seismo -mi Quake M5.1 Memphis -model Enhanced -pwmc 3 7",
    };
    for (const char* command : commands) {
        auto server = StartServer("request\neot\n");
        EXPECT_EQ(Send(command, server->port()), 0) << command << ": " << LastLine();
        // The server is stopped before its record is read, so that serving is over when the
        // requests are counted.
        server->Stop();
        auto raw = server->RawRequests();
        // An ASSERT, since raw[0] on the next line needs an element to exist.
        ASSERT_EQ(raw.size(), 1u) << command;
        EXPECT_EQ(raw[0], ExpectedMessage(command)) << command;
    }
}

TEST_F(SockClientTest, DecodedRequestNamesRecipientTextAndUser) {
    auto server = StartServer("request\neot\n");
    ASSERT_EQ(Send("-i Ops -m 'test page' -source seismo", server->port()), 0);
    server->Stop();
    // With no request recorded, at(0) throws and fails the test instead of reading past the end.
    auto request = server->Requests().at(0);
    EXPECT_EQ(request["strings"]["-i"], "Ops");
    EXPECT_EQ(request["strings"]["-m"], "test page");
    EXPECT_EQ(request["strings"]["-source"], "seismo");
    EXPECT_TRUE(request["strings"].contains("user name"));
    EXPECT_EQ(request["request_word"], 0x48);
    EXPECT_FALSE(request.contains("error")) << request["error"];
}

TEST_F(SockClientTest, ReplyLinesReachTheOutputInOrder) {
    // The "IDL  " line is swallowed and nothing after the eot is delivered. "abc", shorter than a
    // five-character line ID, and the unknown "Frobnicate" still pass through unchanged.
    auto server = StartServer(
        "request\nline Note *queued\nline IDL  \nline Value 12\nline abc\nline Debug x\n"
        "line Frobnicate\neot\nline Note *after the end\n");
    ASSERT_EQ(Send("-i Ops -m x", server->port()), 0);
    EXPECT_THAT(gLines,
                ElementsAre("Note *queued\n", "Value 12\n", "abc\n", "Debug x\n", "Frobnicate\n"));
}

struct StatusCase {
    const char* lines;  // server lines before "EOT  "
    int status;
    const char* last;  // what the last line starts with
};

TEST_F(SockClientTest, ServerLinesSetTheStatus) {
    // A later line changes the status only if it ranks higher: a Warn (16) followed by Event 31
    // gives 17, but an Error* (19) followed by Event 31 stays 19. The line that set the status is
    // also the last one given out, even if lesser lines came after it, and of two warnings the
    // first one counts. "Error=" is no error, and an Exit line counts only when it speaks of the
    // server.
    const StatusCase cases[] = {
        {"line Note *fine\n", 0, ""},
        {"line Warn *careful\n", 16, "Warn *careful"},
        {"line Warn *a\nline Error*b\n", 19, "Error*b"},
        {"line Error=not an error\n", 0, ""},
        {"line Event  31 send error\n", 17, "Event  31"},
        {"line Event  25 off duty\n", 18, "Event  25"},
        {"line Event  26 filtered\n", 18, "Event  26"},
        {"line Event  30 not supported\n", 18, "Event  30"},
        {"line Event  12 sent\n", 0, ""},
        {"line Error*first\nline Event  31 late\n", 19, "Error*first"},
        {"line Warn *w\nline Event  31 e\n", 17, "Event  31"},
        {"line Exit *Server going down\n", 20, "Exit *Server"},
        {"line Exit *Server down\nline Error*after\nline Event  31 x\n", 20, "Exit *Server"},
        {"line Exit *client said bye\n", 0, ""},
        {"line Warn *w\nline Warn *second\n", 16, "Warn *w"},
    };
    for (const StatusCase& c : cases) {
        // gLines collects across exchanges, so it has to be emptied before the next case.
        gLines.clear();
        auto server = StartServer(std::string("request\n") + c.lines + "eot\n");
        EXPECT_EQ(Send("-i Ops -m x", server->port()), c.status) << c.lines;
        // rfind with position 0 can only match at the start, which makes this a prefix test. An
        // empty c.last matches any line, so the cases with status 0 do not check the text.
        EXPECT_EQ(LastLine().rfind(c.last, 0), 0u) << c.lines << " -> " << LastLine();
    }
}

TEST_F(SockClientTest, AccessDeniedReplacesTheLineAndEndsWith74) {
    auto server = StartServer("request\nline !! No\neot\n");
    int port = server->port();
    EXPECT_EQ(Send("-i Ops -m x", port), 74);
    std::string peer = "127.0.0.1(127.0.0.1:" + std::to_string(port) + ")";
    // The server's own "!! No" text is not shown; the client puts its own line with the host,
    // address and port in its place. The connection was made but not completed, hence 74 and not
    // 7.
    EXPECT_THAT(gLines,
                ElementsAre("Error*Access denied by host " + peer + "\n",
                            "Exit *vocaroc, error 74: No complete connection to any host\n"));
}

TEST_F(SockClientTest, AnswerWithoutEotIsAReadFailure) {
    {
        // The script closes without an eot after one line. That line is still delivered, then come
        // the failed recv, the host it belongs to and the final Exit line.
        auto server = StartServer("request\nline Note *partial\nclose\n");
        EXPECT_EQ(Send("-i Ops -m x", server->port()), 74);
        // Stops here on a wrong count, because the checks below index up to element 3.
        ASSERT_EQ(gLines.size(), 4u);
        EXPECT_EQ(gLines[0], "Note *partial\n");
        EXPECT_THAT(gLines[1], HasSubstr("Error*recv"));
        EXPECT_THAT(gLines[2], HasSubstr("Error*Can't read from host 127.0.0.1("));
        EXPECT_EQ(gLines[3], "Exit *vocaroc, error 74: No complete connection to any host\n");
    }
    gLines.clear();
    {
        // Nothing at all was read: the request reached no server.
        auto server = StartServer("request\nclose\n");
        // With not a single line read the status is 7, as for a refused connection, while the
        // partial answer above gave 74.
        EXPECT_EQ(Send("-i Ops -m x", server->port()), 7);
        EXPECT_EQ(gLines.back(), "Exit *vocaroc, error 7: Can't connect to any host\n");
    }
}

TEST_F(SockClientTest, RefusedConnectionIsTriedWithPauses) {
    int port = ClosedPort();
    auto start = std::chrono::steady_clock::now();
    // The leading 3 of -connect is the number of attempts and the final 1 the pause in seconds.
    // Three attempts have two pauses between them, so the run takes about two seconds.
    int status = VocaroCL("-i Ops -m x -connect 3 2 1", "127.0.0.1", std::to_string(port).c_str(),
                          nullptr, 0, 0, 0, 0, KeepLine);
    double elapsed = SecondsSince(start);
    EXPECT_EQ(status, 7);
    EXPECT_EQ(ClientConnection->Attempts, 3);
    // Slightly under two seconds, to leave room for timer inaccuracy.
    EXPECT_GE(elapsed, 1.9);  // two pauses of one second
    EXPECT_LT(elapsed, 10.0);
    std::string peer = "127.0.0.1(127.0.0.1:" + std::to_string(port) + ")";
    // Three attempts failed, yet the host is reported once.
    EXPECT_THAT(gLines, ElementsAre("Error*Can't connect to host " + peer + "\n",
                                    "Exit *vocaroc, error 7: Can't connect to any host\n"));
}

TEST_F(SockClientTest, HostAndServiceErrors) {
    struct Case {
        const char* hosts;
        const char* service;
        int status;
        const char* line;
    } cases[] = {
        {"no-such-host.invalid", "1", 10,
         "Exit *vocaroc, error 10: Invalid host(no-such-host.invalid)\n"},
        {"127.0.0.1", "no-such-service", 11,
         "Exit *vocaroc, error 11: Invalid service(no-such-service)\n"},
        {"127.0.0.1", "99999", 11, "Exit *vocaroc, error 11: Invalid service(99999)\n"},
    };
    for (const Case& c : cases) {
        gLines.clear();
        EXPECT_EQ(VocaroCL("-i Ops -m x -connect 1 1 1 1 2", c.hosts, c.service, nullptr, 0, 0, 0,
                           0, KeepLine),
                  c.status);
        EXPECT_THAT(gLines, ElementsAre(c.line)) << c.hosts << " " << c.service;
    }
}

TEST_F(SockClientTest, ServiceNames) {
    int port = 0;
    // An empty name takes the default port, digits are used as the port itself, and a name such as
    // "ssh" is looked up. The result is 1 on success and 0 on failure, and port 0 is refused.
    EXPECT_EQ(ConvertServiceToPort("", &port, "vocaro", 25378, 0), 1);
    EXPECT_EQ(port, 25378);
    EXPECT_EQ(ConvertServiceToPort("4711", &port, "vocaro", 25378, 0), 1);
    EXPECT_EQ(port, 4711);
    EXPECT_EQ(ConvertServiceToPort("ssh", &port, "vocaro", 25378, 0), 1);
    EXPECT_EQ(port, 22);
    // Only success is checked for the default name, not the port that it gives.
    EXPECT_EQ(ConvertServiceToPort("vocaro", &port, "vocaro", 25378, 0), 1);
    EXPECT_EQ(ConvertServiceToPort("nonesuch", &port, "vocaro", 25378, 0), 0);
    EXPECT_EQ(ConvertServiceToPort("0", &port, "vocaro", 25378, 0), 0);
}

TEST_F(SockClientTest, UnknownHostFollowedByAGoodOneIsSkippedWithAWarning) {
    auto server = StartServer("request\nline Note *ok\neot\n");
    std::string hosts = "no-such-host.invalid localhost";
    // An unknown host is fatal only when no usable one is left. The client's own warning about it
    // does not raise the status to 16 as a Warn line from the server would.
    EXPECT_EQ(VocaroCL("-i Ops -m x -connect 1 1 1 2 2", hosts.c_str(),
                       std::to_string(server->port()).c_str(), nullptr, 0, 0, 0, 0, KeepLine),
              0);
    EXPECT_THAT(gLines, ElementsAre("Warn *Invalid host(no-such-host.invalid)\n", "Note *ok\n"));
}

// Two servers on the same port of two loopback addresses.
struct TwoServers {
    std::unique_ptr<vts::Server> first;
    std::unique_ptr<vts::Server> second;
};
TwoServers StartTwo(const std::string& first, const std::string& second) {
    TwoServers s;
    s.first = StartServer(first);
    // The second server has to start after the first, whose port it reuses: the client takes one
    // service for all hosts, so only the address may differ.
    s.second = StartServer(second, s.first->port(), "127.0.0.2");
    return s;
}

TEST_F(SockClientTest, SecondHostIsKeptForARecipientAndTriedAfterEvent30) {
    // Event 30 as the only answer gives status 18. Here the request goes on to the second host,
    // whose success makes the status 0, so both servers must have seen exactly one request.
    auto s = StartTwo("request\nline Event  30 not here\neot\n", "request\nline Note *sent\neot\n");
    std::string service = std::to_string(s.first->port());
    EXPECT_EQ(VocaroCL("-i Ops -m x", "localhost,127.0.0.2", service.c_str(), nullptr, 1, 1, 2, 5,
                       KeepLine),
              0)
        << LastLine();
    s.first->Stop();
    s.second->Stop();
    EXPECT_EQ(s.first->RawRequests().size(), 1u);
    EXPECT_EQ(s.second->RawRequests().size(), 1u);
    EXPECT_THAT(gLines, ElementsAre("Event  30 not here\n", "Note *sent\n"));
}

TEST_F(SockClientTest, SecondHostIsCutForAnAck) {
    auto s = StartTwo("request\nline Note *acked\neot\n", "request\neot\n");
    std::string service = std::to_string(s.first->port());
    // An -ack goes to the first host alone. The others are dropped with a warning that names them,
    // and the status still stays 0.
    EXPECT_EQ(
        VocaroCL("-ack 5", "localhost 127.0.0.2", service.c_str(), nullptr, 1, 1, 2, 5, KeepLine),
        0);
    s.first->Stop();
    s.second->Stop();
    EXPECT_EQ(s.second->RawRequests().size(), 0u);
    EXPECT_THAT(gLines,
                ElementsAre("Warn *Additional hosts (127.0.0.2) ignored\n", "Note *acked\n"));
}

TEST_F(SockClientTest, KeepAliveHoldsTheConnectionUntilCancelled) {
    // The "loop" runs the script again on the same connection, so a further request gets the same
    // answer.
    auto server = StartServer("request\nline Note *one\neot\nloop\n");
    std::string options =
        "-i Ops -m first -host 127.0.0.1 -service " + std::to_string(server->port());
    ASSERT_EQ(SetCLOptions(options.c_str()), 0) << LastLine();
    ASSERT_EQ(SetBooleanOption(4), 0);  // keepalive
    ASSERT_EQ(VocaroC(1, 1, 2, 5, KeepLine), 0) << LastLine();
    EXPECT_EQ(ClientConnection->HeldOpen, 1u);
    int socket = ClientConnection->Socket;
    ASSERT_GE(socket, 0);

    // The next request travels on the held connection.
    ASSERT_EQ(SetMessageOption(11, "second"), 0);
    ASSERT_EQ(SetStringOption(2, "Ops"), 0);
    ASSERT_EQ(SetBooleanOption(4), 0);
    ASSERT_EQ(VocaroC(1, 1, 2, 5, KeepLine), 0) << LastLine();
    EXPECT_EQ(ClientConnection->Socket, socket);

    // The cancel ends it with an empty request.
    EXPECT_EQ(VocaroCancel(), 0);
    EXPECT_EQ(ClientConnection->Socket, -1);
    EXPECT_EQ(ClientConnection->HeldOpen, 0u);
    // Nothing is held or running any more, so there is nothing to cancel.
    EXPECT_EQ(VocaroCancel(), -1);
    server->Stop();
    auto requests = server->Requests();
    // Two messages and the empty request that the cancel sent.
    ASSERT_EQ(requests.size(), 3u);
    // A new socket could be given the same descriptor number, so the server's count is what proves
    // that one connection carried everything.
    EXPECT_EQ(server->Connections(), 1);
    EXPECT_EQ(requests[0]["strings"]["-m"], "first");
    EXPECT_EQ(requests[1]["strings"]["-m"], "second");
    EXPECT_FALSE(requests[2]["strings"].contains("-m"));
    EXPECT_THAT(gLines, ElementsAre("Note *one\n", "Note *one\n"));
}

TEST_F(SockClientTest, WaitingOnAHeldConnectionOnlyReads) {
    // The server pauses 2 seconds before "later". The first wait lasts 1 second and gets nothing;
    // the second may take 5 and finds the line about a second on. The closing delay keeps the
    // script from ending while the test still looks at the connection.
    auto server =
        StartServer("request\nline Note *one\neot\ndelay 2\nline Note *later\neot\ndelay 5\n");
    std::string options =
        "-i Ops -m first -host 127.0.0.1 -service " + std::to_string(server->port());
    ASSERT_EQ(SetCLOptions(options.c_str()), 0);
    ASSERT_EQ(SetBooleanOption(4), 0);
    ASSERT_EQ(VocaroC(1, 1, 2, 5, KeepLine), 0);
    ASSERT_EQ(ClientConnection->HeldOpen, 1u);

    // Keepalive alone: wait on the held connection. A wait that runs out
    // leaves it open.
    ASSERT_EQ(SetBooleanOption(4), 0);
    // The 1 before the callback is the waiting time in seconds. Running out of it is no error, so
    // the status is 0.
    EXPECT_EQ(VocaroC(1, 1, 2, 1, KeepLine), 0);
    EXPECT_EQ(ClientConnection->Action, 3);
    EXPECT_GE(ClientConnection->Socket, 0);
    EXPECT_EQ(ClientConnection->HeldOpen, 1u);

    ASSERT_EQ(SetBooleanOption(4), 0);
    EXPECT_EQ(VocaroC(1, 1, 2, 5, KeepLine), 0);
    EXPECT_THAT(gLines, ElementsAre("Note *one\n", "Note *later\n"));
    EXPECT_EQ(server->RawRequests().size(), 1u);  // nothing more was sent
}

TEST_F(SockClientTest, CancelFromAnotherThreadStopsARunningExchange) {
    auto server = StartServer("request\ndelay 20\n");
    std::thread canceller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Only 1 means that a running exchange was stopped. Other results say that there was none
        // yet, so the thread tries again after a short sleep.
        while (VocaroCancel() != 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    auto start = std::chrono::steady_clock::now();
    // The server stays silent for 20 seconds, so a return in under 5 can only come from the
    // cancel.
    EXPECT_EQ(Send("-i Ops -m x", server->port(), 30), 36);
    // A std::thread that is still joinable when destroyed ends the program, so the join must come
    // before the test returns.
    canceller.join();
    EXPECT_LT(SecondsSince(start), 5.0);
    EXPECT_EQ(LastLine(), "Exit *vocaroc, error 36: Connection to host terminated by user\n");
}

TEST_F(SockClientTest, QuietWritesNothing) {
    auto server = StartServer("request\nline Warn *w\neot\n");
    // -quiet holds back the lines but not their effect: the warning still gives 16.
    EXPECT_EQ(Send("-i Ops -m x -quiet", server->port()), 16);
    EXPECT_TRUE(gLines.empty());
}

TEST_F(SockClientTest, HostIsLocal) {
    // 0 means local and -1 that the name could not be resolved.
    EXPECT_EQ(HostIsLocal("127.0.0.1", 2), 0);
    EXPECT_EQ(HostIsLocal("localhost", 2), 0);
    EXPECT_EQ(HostIsLocal("no-such-host.invalid", 2), -1);
    // Addresses are passed in network byte order, hence htonl. Loopback counts as local even with
    // no list; another address does so only if it is listed.
    uint32_t list[] = {htonl(0x0A000001)};
    EXPECT_EQ(LocalClient(htonl(0x7F000001), nullptr, 0), 1);
    EXPECT_EQ(LocalClient(htonl(0x0A000001), list, 1), 1);
    EXPECT_EQ(LocalClient(htonl(0x0A000002), list, 1), 0);
}

}  // namespace
