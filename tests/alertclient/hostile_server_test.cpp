// Servers that lie about line lengths, trickle, reset or never answer: the
// client ends within its time limits with the right code and keeps its buffers.
#include <gmock/gmock.h>

#include "exchange.h"
#include "sockclient.h"

namespace {

using ::testing::HasSubstr;

class HostileServerTest : public ExchangeTest {};

TEST_F(HostileServerTest, OverlongLineIsReadWholeAndCut) {
    auto server = StartServer("request\nlong 65535 X\nline Note *after\neot\n");
    EXPECT_EQ(Send("-i Ops -m x", server->port()), 0) << LastLine();
    ASSERT_EQ(gLines.size(), 2u);
    EXPECT_EQ(gLines[0], std::string(kMaxLineText, 'X') + "\n");
    EXPECT_EQ(gLines[1], "Note *after\n");  // the stream stayed in step
}

TEST_F(HostileServerTest, LineThatFitsExactlyIsKeptWhole) {
    std::string script = "request\nlong " + std::to_string(kMaxLineText) + " Y\neot\n";
    auto server = StartServer(script);
    EXPECT_EQ(Send("-i Ops -m x", server->port()), 0);
    ASSERT_EQ(gLines.size(), 1u);
    EXPECT_EQ(gLines[0].size(), static_cast<size_t>(kMaxLineText) + 1);
}

struct HostileCase {
    const char* name;
    const char* script;
    int wait;          // answer time limit of the client (seconds)
    int status;        // final result code
    const char* line;  // a line the client must have written
    double most;       // the exchange ends within this many seconds
};

TEST_F(HostileServerTest, ClientEndsWithinItsLimits) {
    const HostileCase cases[] = {
        // 65,535 bytes announced, a few sent: the text limit of 2 s ends it.
        {"announces 65535", "request\nline Note *first\nannounce 65535 short\ndelay 20\n", 5, 74,
         "Error*Can't read from host", 4.5},
        {"announces 65535, nothing read before", "request\nannounce 65535 short\ndelay 20\n", 5, 7,
         "Error*Can't read from host", 4.5},
        // One byte a second: the line's text takes longer than 2 s.
        {"one byte a second", "request\ndrip 1 Note *slow line\n", 5, 7,
         "Error*Can't read from host", 6.0},
        {"reset mid-line", "request\nline Note *first\nannounce 100 partial\ndelay 0.2\nreset\n", 5,
         74, "Error*recv (127.0.0.1:", 3.0},
        // Never answers: the wait of 2 s ends it.
        {"never answers", "request\ndelay 20\n", 2, 7, "Error*recv (127.0.0.1:", 4.5},
        {"never reads the request", "delay 20\n", 2, 7, "Error*Can't read from host", 4.5},
    };
    for (const HostileCase& c : cases) {
        gLines.clear();
        auto server = StartServer(c.script);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Send("-i Ops -m x", server->port(), c.wait), c.status) << c.name;
        double elapsed = SecondsSince(start);
        EXPECT_LT(elapsed, c.most) << c.name;
        bool seen = false;
        for (const std::string& line : gLines) {
            seen = seen || line.find(c.line) != std::string::npos;
            EXPECT_LT(line.size(), static_cast<size_t>(kWorkBufferSize)) << c.name;
            EXPECT_EQ(line.back(), '\n') << c.name;
        }
        EXPECT_TRUE(seen) << c.name << ": no line with " << c.line;
        EXPECT_EQ(ClientConnection->Socket, -1) << c.name;
    }
}

TEST_F(HostileServerTest, ZeroLengthLineIsAFailedRead) {
    auto server = StartServer("request\nline Note *first\nannounce 0\neot\n");
    EXPECT_EQ(Send("-i Ops -m x", server->port()), 74);
    EXPECT_THAT(gLines.at(1), HasSubstr("Error*Can't read from host"));
}

}  // namespace

namespace {

// Waiting on a held connection: an idle wait keeps it, a line cut off in the
// middle closes it, since what follows would be read out of step.
TEST(HeldConnectionRead, IdleWaitKeepsItAndAPartLineClosesIt) {
    for (bool partial : {false, true}) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        if (partial) {
            ASSERT_EQ(write(fds[1], "\x00\x10Note", 6), 6);
        }
        auto rec = std::make_unique<VocaroClient>();
        rec->Socket = fds[0];
        rec->Action = 3;
        rec->ClientBlock.Wait = 1;
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(ReadServerSktString(rec->WorkBuffer, rec.get()));
        EXPECT_LT(SecondsSince(start), 4.0);
        if (partial) {
            EXPECT_EQ(rec->Socket, -1);
            EXPECT_EQ(rec->Status, 13);
        } else {
            EXPECT_EQ(rec->Socket, fds[0]);
            EXPECT_EQ(rec->Status, 0);
            close(fds[0]);
        }
        close(fds[1]);
    }
}

}  // namespace
