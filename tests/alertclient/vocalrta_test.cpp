// Entry points, signals, and the vocaroc program against the test server
// program.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "child.h"
#include "exchange.h"
#include "signals.h"
#include "vocahelp.h"
#include "vocalrta.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class EntryTest : public ExchangeTest {};

TEST_F(EntryTest, ArgumentCountsWithoutAnAction) {
    char name[] = "vocaroc";
    char* argv[] = {name, nullptr};
    // A count of 0, without even a program name, is a command line error (4). A count of 1 is a
    // valid command line that asks for nothing (33).
    EXPECT_EQ(vocaro(0, argv, KeepLine), 4);
    EXPECT_EQ(LastLine(), "Exit *vocaroc, error 4: Command line error\n");
    EXPECT_EQ(vocaro(1, argv, KeepLine), 33);
    EXPECT_EQ(LastLine(), "Exit *vocaroc, error 33: No command line action options specified\n");
    // Two failing calls gave two lines, so each failure is reported exactly once.
    EXPECT_EQ(gLines.size(), 2u);
}

TEST_F(EntryTest, HelpAndVersionWriteTheirLinesAndSendNothing) {
    char a0[] = "vocaroc", a1[] = "-help", a2[] = "-version", a3[] = "-service", a4[] = "1";
    char* argv[] = {a0, a1, a2, a3, a4, nullptr};
    // The count of 5 leaves out the closing null pointer. A service is supplied too, so the zero
    // attempts checked below don't come from a missing port.
    EXPECT_EQ(vocaro(5, argv, KeepLine), 0);
    // The two extra lines are version lines: the first is the heading that help writes above the
    // usage text, the last is the answer to -version.
    ASSERT_EQ(gLines.size(), 2u + kUsageLineCount);
    EXPECT_EQ(gLines.front(), kVocaroVersionLine);
    EXPECT_EQ(gLines[1], "usage: vocaroc options\n");
    EXPECT_EQ(gLines.back(), kVocaroVersionLine);
    EXPECT_EQ(ClientConnection->Attempts, 0);
}

TEST_F(EntryTest, VocaroCNeedsOptionsSetSinceTheLastSend) {
    auto server = StartServer("request\neot\nloop\n");
    // The port is read from the running server and passed as text, so no fixed port number has to
    // be free on the machine.
    std::string options = "-i Ops -m x -service " + std::to_string(server->port());
    ASSERT_EQ(SetCLOptions(options.c_str()), 0);
    EXPECT_EQ(VocaroC(0, 0, 0, 0, KeepLine), 0) << LastLine();
    // Zeros keep the record's values, or take the defaults when those are 0.
    const VoClientBlock& c = ClientConnection->ClientBlock;
    EXPECT_EQ(c.Tries, 5);
    EXPECT_EQ(c.Pause, 2);
    EXPECT_EQ(c.Timer, 10);
    EXPECT_EQ(c.Wait, 30);
    // The first call used up the options. With no setter called since then, the same call is
    // refused and the old request is not sent again.
    EXPECT_EQ(VocaroC(0, 0, 0, 0, KeepLine), 4);
    EXPECT_EQ(LastLine(), "Exit *vocaroc, error 4: Command line error\n");
}

TEST_F(EntryTest, VocaroCChecksTheRequest) {
    ASSERT_EQ(SetStringOption(2, "Ops"), 0);  // -i without a message
    // The setter accepts -i by itself, because completeness is checked only when sending. The
    // single collected line shows that the setter call wrote nothing.
    EXPECT_EQ(VocaroC(1, 1, 1, 1, KeepLine), 30);
    EXPECT_THAT(gLines, ElementsAre("Exit *vocaroc, error 30: No message specified\n"));
}

TEST_F(EntryTest, VocaroCASplitsHostListsAndUsesTheCallersService) {
    auto server = StartServer("request\nline Note *ok\neot\n");
    char a0[] = "app", a1[] = "-i", a2[] = "Ops", a3[] = "-m", a4[] = "hello";
    char* argv[] = {a0, a1, a2, a3, a4, nullptr};
    std::string service = std::to_string(server->port());
    // The host list starts with a blank entry before the comma. The send must still succeed
    // through the second entry, the only one that names the server.
    EXPECT_EQ(VocaroCA(5, argv, " ,127.0.0.1", service.c_str(), "quake-desk", 1, 1, 2, 5, KeepLine),
              0);
    server->Stop();
    // The argument list has no -source, so this value can only come from the caller's name passed
    // to VocaroCA. at(0) throws if no request was recorded, which fails the test instead of
    // reading past the end.
    EXPECT_EQ(server->Requests().at(0)["strings"]["-source"], "quake-desk");
    EXPECT_EQ(VocaroCA(0, argv, nullptr, nullptr, nullptr, 0, 0, 0, 0, KeepLine), 4);
}

TEST_F(EntryTest, ErrorQueryAndInitialisation) {
    // The buffer starts with other text, so the empty string checked below proves that the call
    // wrote to it.
    char text[VO_LAST_LINE_SIZE] = "junk";
    EXPECT_EQ(InitVocaroDLL(text), 0);
    EXPECT_STREQ(text, "");
    // With a null output routine the error line goes nowhere, yet the status and text are kept for
    // VocaroError to return.
    EXPECT_EQ(VocaroCL("-i Ops", nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr), 30);
    int status = 0;
    EXPECT_EQ(VocaroError(&status, text), 0);
    EXPECT_EQ(status, 30);
    EXPECT_STREQ(text, "Exit *vocaroc, error 30: No message specified\n");
    // Both result pointers are optional; passing null for each is not an error.
    EXPECT_EQ(VocaroError(nullptr, nullptr), 0);
    EXPECT_EQ(VocaroCL("-m 'unclosed", nullptr, nullptr, nullptr, 0, 0, 0, 0, KeepLine), 32);
}

// ---- Signals ---------------------------------------------------------------

std::atomic<int> gTestHandlerCalls{0};
// The counter is atomic because a handler can interrupt the code at nearly any point.
void TestHandler(int) {
    ++gTestHandlerCalls;
}
// A second handler with its own address lets the tests tell whether each signal got its own action
// back, not one action shared by all.
void OtherHandler(int) {}

// Passing a null new action makes sigaction report the current one without changing it, so
// checking a handler doesn't disturb the state under test.
void (*HandlerOf(int sig))(int) {
    struct sigaction now {};
    sigaction(sig, nullptr, &now);
    return now.sa_handler;
}

class SignalTest : public ExchangeTest {
  protected:
    // SIGINT and SIGQUIT get different handlers before the code under test installs its own. These
    // stand for the caller's actions, which must be back in place afterwards. The counter is
    // global, so it starts at 0 for each test.
    void SetUp() override {
        ExchangeTest::SetUp();
        signal(SIGINT, TestHandler);
        signal(SIGQUIT, OtherHandler);
        gTestHandlerCalls = 0;
    }
    // Signal actions belong to the whole process, so they go back to the default here and can't
    // affect later tests.
    void TearDown() override {
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        ExchangeTest::TearDown();
    }
};

// Interrupts the client's own thread twice from its output routine, at the
// server's first line: both arrive while the exchange is under way with the
// client's handlers in place, however slow the machine.
void InterruptTwiceAtTheFirstLine(const char* line, VocaroClient* client) {
    KeepLine(line, client);
    // rfind with position 0 can match only at the start of the string, which makes this a prefix
    // test.
    if (std::string(line).rfind("Note *working", 0) == 0) {
        // The signal is aimed at the calling thread, the one running the exchange. A signal sent
        // to the process could be taken by another thread.
        pthread_kill(pthread_self(), SIGINT);
        pthread_kill(pthread_self(), SIGINT);
    }
}

TEST_F(SignalTest, InterruptEndsTheExchangeWith36AndASecondOneIsIgnored) {
    // After its first line the server stays silent for 20 seconds, so only the interrupt can end
    // the exchange early.
    auto server = StartServer("request\nline Note *working\ndelay 20\n");
    const std::string port = std::to_string(server->port());
    int status = VocaroCL("-i Ops -m x", "127.0.0.1", port.c_str(), nullptr, 1, 1, 2, 30,
                          InterruptTwiceAtTheFirstLine);
    EXPECT_EQ(status, 36);  // not the server's 20 s wait ending
    EXPECT_EQ(LastLine(), "Exit *vocaroc, error 36: Connection to host terminated by user\n");
    EXPECT_EQ(TerminateSignal, SIGINT);
    EXPECT_EQ(gTestHandlerCalls, 0);  // neither interrupt reached the caller's handler
    // By the time VocaroCL returns, each signal has its caller's own action back.
    EXPECT_EQ(HandlerOf(SIGINT), TestHandler);
    EXPECT_EQ(HandlerOf(SIGQUIT), OtherHandler);
}

// SetSignals and ResetSignals work as a stack: each set saves the current actions and each reset
// brings back the most recently saved ones. The test sets two levels and unwinds them one at a
// time.
TEST_F(SignalTest, ResetRestoresEachSignalsOwnAction) {
    SetSignals(0, SIG_IGN);
    EXPECT_EQ(HandlerOf(SIGINT), CatchSignal);
    EXPECT_EQ(HandlerOf(SIGQUIT), CatchSignal);
    EXPECT_EQ(HandlerOf(SIGPIPE), SIG_IGN);
    EXPECT_EQ(HandlerOf(SIGCHLD), SIG_IGN);
    // With 1 as first argument SIGINT is ignored, where 0 had it caught, while SIGTERM is caught
    // at this level.
    SetSignals(1, SIG_DFL);
    EXPECT_EQ(HandlerOf(SIGINT), SIG_IGN);
    EXPECT_EQ(HandlerOf(SIGTERM), CatchSignal);
    // This undoes only the second level, so SIGINT goes from ignored back to CatchSignal. The next
    // reset brings back the handlers from SetUp.
    ResetSignals();
    EXPECT_EQ(HandlerOf(SIGINT), CatchSignal);
    ResetSignals();
    EXPECT_EQ(HandlerOf(SIGINT), TestHandler);
    EXPECT_EQ(HandlerOf(SIGQUIT), OtherHandler);
    EXPECT_EQ(HandlerOf(SIGCHLD), SIG_DFL);
    ResetSignals();  // nothing left to undo
    EXPECT_EQ(HandlerOf(SIGINT), TestHandler);
}

TEST_F(SignalTest, StacksDeeperThanFourFallBackToTheDefault) {
    // Four levels can be saved. The fifth call still installs its actions but saves nothing, so
    // the first reset has only the default to fall back on.
    for (int i = 0; i < 5; ++i) {
        SetSignals(0, SIG_IGN);
    }
    ResetSignals();  // level 5 was not saved
    EXPECT_EQ(HandlerOf(SIGINT), SIG_DFL);
    // Resets must match sets even beyond the limit: after the one for level 5, four more unwind
    // the saved levels and end at the handlers from SetUp.
    for (int i = 0; i < 4; ++i) {
        ResetSignals();
    }
    EXPECT_EQ(HandlerOf(SIGINT), TestHandler);
    EXPECT_EQ(HandlerOf(SIGQUIT), OtherHandler);
}

TEST_F(SignalTest, CaughtSignalsAreRecorded) {
    SetSignals(0, SIG_IGN);
    // This global keeps its value between tests, so an earlier interrupt could otherwise make the
    // check for 0 below fail.
    TerminateSignal = 0;
    // raise returns only after the handler has run, so the results can be checked at once without
    // waiting.
    raise(SIGUSR1);
    EXPECT_EQ(DebugCommand, 1);
    raise(SIGUSR2);
    EXPECT_EQ(DebugCommand, 2);
    EXPECT_EQ(LastSignal, SIGUSR2);
    // The two user signals are recorded in DebugCommand and LastSignal but don't count as a
    // request to terminate.
    EXPECT_EQ(TerminateSignal, 0);
    raise(SIGTERM);
    EXPECT_EQ(TerminateSignal, SIGTERM);
    // Once SIGTERM has been caught its action becomes ignore, so a repeat has no effect until
    // ResetSignals restores the saved action.
    EXPECT_EQ(HandlerOf(SIGTERM), SIG_IGN);
    ResetSignals();
    EXPECT_EQ(HandlerOf(SIGTERM), SIG_DFL);
    EXPECT_EQ(ChangeSignalAction(SIGUSR1, OtherHandler, SA_RESTART), 0);
    EXPECT_EQ(HandlerOf(SIGUSR1), OtherHandler);
    // The recorded SIGTERM is cleared so that it isn't left behind for the tests that follow.
    TerminateSignal = 0;
}

// ---- The programs ------------------------------------------------------------

std::string PortOf(const std::string& listening) {
    // The last colon is used, so colons earlier in the line do no harm.
    size_t colon = listening.rfind(':');
    // The length leaves out the newline at the end: for "x:4321\n" it is 7 - 1 - 2 = 4, giving
    // "4321". The line must end in a newline, or the last digit is lost. Without a colon the
    // result is empty.
    return colon == std::string::npos ? ""
                                      : listening.substr(colon + 1, listening.size() - colon - 2);
}

using child::Binary;
using child::Child;
using child::Spawn;

class ProgramTest : public ExchangeTest {};

TEST_F(ProgramTest, VocarocSendsThroughTheTestServerAndExitsZero) {
    // Limited to one connection, the server ends by itself after this client, so the wait at the
    // end of the test returns.
    Child server =
        Spawn({Binary("tools/vocaro-testserver/vocaro-testserver"), "--connections", "1"});
    // The client needs this port, so the server's first line is read before the client is started.
    std::string port = PortOf(server.Line());
    ASSERT_FALSE(port.empty());
    Child client = Spawn({Binary("alertclient/vocaroc/vocaroc"), "-i", "Ops", "-m", "test page",
                          "-host", "127.0.0.1", "-service", port});
    // All the client's output must be this one line. Its exit status is collected after the output
    // has been read to the end.
    EXPECT_EQ(client.Rest(), "Note *Request received\n");
    EXPECT_EQ(client.Wait(), 0);
    std::string request = server.Line();
    EXPECT_THAT(request, HasSubstr("\"-i\":\"Ops\""));
    EXPECT_THAT(request, HasSubstr("\"-m\":\"test page\""));
    EXPECT_EQ(server.Wait(), 0);
}

TEST_F(ProgramTest, VocarocExitsSevenAgainstAClosedPort) {
    // The values after -connect are tries, timer and pause in the order of the usage text, kept
    // small so that the retries finish quickly.
    Child client =
        Spawn({Binary("alertclient/vocaroc/vocaroc"), "-i", "Ops", "-m", "test page", "-host",
               "127.0.0.1", "-service", std::to_string(ClosedPort()), "-connect", "3", "1", "1"});
    std::string output = client.Rest();
    EXPECT_EQ(client.Wait(), 7);
    EXPECT_THAT(output, HasSubstr("Exit *vocaroc, error 7: Can't connect to any host\n"));
}

TEST_F(ProgramTest, InterruptedVocarocExits36) {
    char path[] = "/tmp/vocaro-script-XXXXXX";
    // mkstemp replaces the X characters in place, so path has to be a writable array. It also
    // creates the file; the descriptor is closed because the script is written through a stream.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the server is started on it.
    std::ofstream(path) << "request\ndelay 20\n";
    Child server = Spawn({Binary("tools/vocaro-testserver/vocaro-testserver"), "--connections", "1",
                          "--script", path});
    std::string port = PortOf(server.Line());
    Child client =
        Spawn({Binary("alertclient/vocaroc/vocaroc"), "-i", "Ops", "-m", "x", "-service", port});
    EXPECT_THAT(server.Line(), HasSubstr("\"-i\":\"Ops\""));  // the request arrived
    // To kill(), a pid of 0 means the caller's own process group and -1 every process it may
    // signal, so the interrupt must not go out with such a value.
    ASSERT_GT(client.pid, 0);
    // One interrupt: a second one sent from outside may arrive after the
    // exchange has ended and the program's own actions are back, which is
    // not the exchange's to ignore (SignalTest shows the second one ignored).
    client.Signal(SIGINT);
    EXPECT_EQ(client.Rest(), "Exit *vocaroc, error 36: Connection to host terminated by user\n");
    EXPECT_EQ(client.Wait(), 36);
    // The server may still be in its 20 second delay, so it is told to stop. Its exit status is
    // not checked.
    server.Signal(SIGTERM);
    server.Wait();
    unlink(path);
}

TEST_F(ProgramTest, ManPageRepeatsTheUsageText) {
    const char* source = std::getenv("KV_SOURCE_DIR");
    // This must stop the test, because building a std::string from a null pointer is undefined.
    ASSERT_NE(source, nullptr);
    std::ifstream in(std::string(source) + "/docs/man/vocaroc.1");
    std::string page, line;
    while (std::getline(in, line)) {
        std::string plain;
        for (size_t i = 0; i < line.size(); ++i) {
            // The loop undoes the man page escapes so that the text can be compared with the
            // program's output: an escaped hyphen becomes a hyphen, \e a backslash, and \&
            // nothing. The additional step of i skips the second character of each pair. A lone
            // backslash at the end of a line matches no pair and is kept.
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '-') {
                plain += '-';
                ++i;
            } else if (line.compare(i, 2, "\\e") == 0) {
                plain += '\\';
                ++i;
            } else if (line.compare(i, 2, "\\&") == 0) {
                ++i;
            } else {
                plain += line[i];
            }
        }
        // getline removes the newline, so it is put back to match the usage lines, which carry
        // their own.
        page += plain + "\n";
    }
    EXPECT_EQ(VocaroCHelp(KeepLine), 0);
    ASSERT_EQ(gLines.size(), 1u + kUsageLineCount);
    std::string usage;
    for (const std::string& l : gLines) {
        usage += l;
    }
    // The whole help output, version heading included, must stand directly between .nf and .fi. A
    // change to the usage text or the version line therefore needs the same change in the man
    // page.
    EXPECT_THAT(page, HasSubstr(".nf\n" + usage + ".fi\n"));
}

}  // namespace
