// The start-up program and module stand-ins together, as real processes on
// real rings.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "transport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// These numbers must match what SetUp writes into the .d files: the started programs look names up
// there, while the tests compare raw values. MOD_A 3 in earthworm.d is kModA here. kHeartbeat is
// also 3, but it is a message type and sits in another field of the logo.
constexpr long kFirstRing = 4100;
constexpr long kPickRing = 4105;
constexpr unsigned char kHeartbeat = 3;
constexpr unsigned char kRestart = 107;
constexpr unsigned char kModA = 3;
constexpr unsigned char kModB = 4;
constexpr unsigned char kModC = 5;

// Each test gets its own parameter directory, ring namespace and running start-up program. A test
// that reaps the program itself must set pid_ back to -1, since TearDown signals and waits for
// whatever pid_ still holds.
class StandinsTest : public testing::Test {
  protected:
    void SetUp() override {
        std::string ns = "standin" + std::to_string(getpid());
        // The environment is set before the fork, so the child inherits the values this process
        // uses. The pid in the name keeps test processes that run at the same time apart.
        setenv("KV_RING_NAMESPACE", ns.c_str(), 1);
        setenv("KV_RING_FORMAT", "own", 1);
        setenv("EW_INSTALLATION", "INST_TEST", 1);
        dir_ = fs::temp_directory_path() / ns;
        fs::create_directories(dir_);
        setenv("EW_PARAMS", dir_.c_str(), 1);
        Write("earthworm_global.d",
              "Installation INST_TEST 42\nMessage TYPE_HEARTBEAT 3\nMessage TYPE_TRACEBUF2 19\n");
        Write("earthworm.d",
              "Ring FIRST_RING 4100\nRing PICK_RING 4105\nModule MOD_STARTSTOP 1\n"
              "Module MOD_A 3\nModule MOD_B 4\nModule MOD_C 5\nMessage TYPE_RESTART 107\n");
        // The 1 s delays keep the escalation from flag to SIGTERM to kill short, and the log text
        // "did not end itself in 1 s" depends on KillDelay being 1. extraProcesses_ goes last and
        // is empty unless a derived fixture fills it.
        Write("startstop.d",
              "nRing 2\nRing FIRST_RING 64\nRing PICK_RING 64 # comment\n"
              "MyModuleId MOD_STARTSTOP\nHeartbeatInt 1\nKillDelay 1\nHardKillDelay 1\n"
              "Process \"kv-module a.d\"\nDisplay NewConsole\nProcess \"kv-module b.d\"\n" +
                  extraProcesses_);
        Write("a.d", "MyModuleId MOD_A\nRingName PICK_RING\nHeartBeatInt 1\n");
        // This gives the same settings as a.d in the "=" form and with another spelling of the
        // heartbeat key. The tests demand beats from both modules, so both forms have to be
        // understood.
        Write("b.d", "MyModuleId=MOD_B\nRingName=PICK_RING\nHeartbeatInt=1\n");
        // The file is written for every test, but a module runs with it only when extraProcesses_
        // names it.
        Write("crash.d", "MyModuleId MOD_C\nRingName PICK_RING\nHeartBeatInt 1\nCrashAfter 1.5\n");

        std::string bin = std::string(std::getenv("KV_BINARY_DIR")) + "/tools/standins";
        std::string path = bin + ":" + std::getenv("PATH");
        log_ = dir_ / "startstop.log";
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            setenv("PATH", path.c_str(), 1);
            unsetenv("DISPLAY");
            // Output goes to a file because the tests judge much of the behaviour by its text,
            // including lines about the modules such as "MOD_B terminate flag set; exiting".
            FILE* out = std::freopen(log_.c_str(), "w", stdout);
            (void)out;
            execlp("kv-startstop", "kv-startstop", "startstop.d", static_cast<char*>(nullptr));
            // Reached only when execlp fails. _exit skips the exit handlers and buffered output
            // copied from the test process, which must not run twice.
            _exit(127);
        }
    }

    void TearDown() override {
        // kill with -1 would signal every process this user may signal, so the guard matters after
        // a failed fork and after a test has reaped the program.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            // Waiting here keeps the rings and the directory in place until the program has gone.
            waitpid(pid_, &status, 0);
        }
        tport_remove(kFirstRing);
        tport_remove(kPickRing);
        fs::remove_all(dir_);
    }

    void Write(const std::string& name, const std::string& text) {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the program starts.
        std::ofstream(dir_ / name) << text;
    }

    // Waits until the ring exists and attaches to it.
    bool Attach(long key, SHM_INFO& region) {
        // The program creates its rings some time after the fork, so early attempts may fail.
        // Callers assert on the result, as nothing else works without the ring.
        for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
            if (tport_attach(&region, key) == 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Reads heartbeats for a while; the last pid seen per module.
    std::map<unsigned char, long> Heartbeats(SHM_INFO& ring, double seconds) {
        // A module that did not beat has no entry, and reading it with [] yields 0. A module
        // restarted within the window shows its newest pid, because later beats overwrite earlier
        // ones.
        std::map<unsigned char, long> pids;
        // The zeros are wildcards for module and installation; the installation is checked below,
        // once the message is read.
        MSG_LOGO want{kHeartbeat, 0, 0};
        auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            MSG_LOGO logo{};
            long length = 0;
            char text[64];
            // One byte is held back for the terminator: at most 63 bytes arrive, so text[length]
            // stays inside the 64.
            int rc = tport_getmsg(&ring, &want, 1, &logo, &length, text, sizeof text - 1, nullptr);
            if (rc == GET_NONE) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            if (rc == GET_TOOBIG) {
                continue;
            }
            text[length] = '\0';
            long time = 0, pid = 0;  // the start-up program beats the time alone
            // One number is enough. "1700000000 4321" stores pid 4321, while "1700000000" alone
            // stores 0, so count() still tells a beat without a pid from no beat.
            if (std::sscanf(text, "%ld %ld", &time, &pid) >= 1 && logo.instid == 42) {
                pids[logo.mod] = pid;
            }
        }
        return pids;
    }

    std::string Log() {
        std::ifstream in(log_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Polls the log until it holds the text.
    bool LogSays(const std::string& text, int seconds = 15) {
        for (auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end;) {
            if (Log().find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // A last look catches text written during the final sleep.
        return Log().find(text) != std::string::npos;
    }

    // A restart request for the process, as Korvane sends it, on the ring.
    static bool RequestRestart(SHM_INFO& ring, long pid) {
        // Pid 4321 travels as "4321\n", 5 bytes; the length leaves out the terminating null.
        const std::string request = std::to_string(pid) + "\n";
        MSG_LOGO logo{kRestart, 2, 42};
        return tport_putmsg(&ring, &logo, static_cast<long>(request.size()), request.data()) ==
               PUT_OK;
    }

    std::string extraProcesses_;
    fs::path dir_;
    fs::path log_;
    pid_t pid_ = -1;
};

TEST_F(StandinsTest, RestartRequestRestartsOnlyThatModule) {
    SHM_INFO first{}, pick{};
    ASSERT_TRUE(Attach(kFirstRing, first));
    ASSERT_TRUE(Attach(kPickRing, pick));

    // With a beat each second, 2.5 s leaves room for a slow start or one late beat.
    std::map<unsigned char, long> before = Heartbeats(pick, 2.5);
    ASSERT_EQ(before.count(kModA), 1u) << Log();
    ASSERT_EQ(before.count(kModB), 1u) << Log();
    ASSERT_GT(before[kModA], 1) << "a real child pid, never a process group";
    // A tenth of a second is enough, although beats come once a second, because those sent during
    // the 2.5 s above are still unread in this ring.
    std::map<unsigned char, long> own = Heartbeats(first, 0.1);
    ASSERT_EQ(own.count(1), 1u) << "the start-up program beats on its first ring";
    EXPECT_EQ(own[1], 0) << "with the time alone, as Earthworm's start-up program does";

    // A hung (stopped) module sees neither its flag nor SIGTERM; the stand-in
    // kills it after both delays.
    kill(static_cast<pid_t>(before[kModA]), SIGSTOP);
    ASSERT_TRUE(RequestRestart(first, before[kModA]));

    std::map<unsigned char, long> after;
    for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
        // Half a second is shorter than the beat interval, so one window may show one module or
        // none. The results are therefore merged, with the newest pid winning.
        std::map<unsigned char, long> seen = Heartbeats(pick, 0.5);
        for (auto& [mod, pid] : seen) {
            after[mod] = pid;
        }
        if (after.count(kModA) && after[kModA] != before[kModA]) {
            break;
        }
    }
    // A module that never came back reads as 0, which also differs from the old pid, so the next
    // check alone would pass.
    EXPECT_NE(after[kModA], 0) << Log();
    EXPECT_NE(after[kModA], before[kModA]) << Log();
    EXPECT_EQ(after[kModB], before[kModB]) << "the other module is left alone\n" << Log();
    EXPECT_NE(Log().find("did not end itself in 1 s; terminating it"), std::string::npos) << Log();
    EXPECT_NE(Log().find("killing \"kv-module a.d\""), std::string::npos) << Log();

    tport_detach(&first);
    tport_detach(&pick);

    // SIGTERM: terminate flags, children stop, rings removed.
    kill(pid_, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid_, &status, 0), pid_);
    // The child is reaped and its pid may be reused, so TearDown must not touch it.
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Log();
    EXPECT_NE(Log().find("MOD_B terminate flag set; exiting"), std::string::npos) << Log();
    SHM_INFO gone{};
    EXPECT_NE(tport_attach(&gone, kFirstRing), 0);
}

// As Earthworm's start-up program: a module that can still read its flag
// ends itself on the restart request, and the terminate flag (Earthworm's
// pau) ends the installation.
TEST_F(StandinsTest, FlagStopsAModuleAndTerminateEndsTheInstallation) {
    SHM_INFO first{}, pick{};
    ASSERT_TRUE(Attach(kFirstRing, first));
    ASSERT_TRUE(Attach(kPickRing, pick));
    std::map<unsigned char, long> before = Heartbeats(pick, 2.5);
    ASSERT_EQ(before.count(kModB), 1u) << Log();
    ASSERT_TRUE(RequestRestart(first, before[kModB]));
    ASSERT_TRUE(
        LogSays("\"kv-module b.d\" pid " + std::to_string(before[kModB]) + " exited with status 0"))
        << Log();
    EXPECT_NE(Log().find("MOD_B flag names this process; exiting"), std::string::npos) << Log();
    // No such line means the module left by itself within KillDelay, without being sent SIGTERM.
    EXPECT_EQ(Log().find("terminating it"), std::string::npos) << Log();
    ASSERT_TRUE(LogSays("started \"kv-module b.d\" pid ")) << Log();

    tport_putflag(&first, TERMINATE);
    tport_detach(&first);
    tport_detach(&pick);
    int status = 0;
    bool ended = false;
    for (auto end = Clock::now() + std::chrono::seconds(15); !ended && Clock::now() < end;) {
        // WNOHANG returns 0 while the program runs, so a program that ignores the flag fails the
        // test after 15 s instead of hanging it. The loop stops once the child is reaped.
        ended = waitpid(pid_, &status, WNOHANG) == pid_;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(ended && WIFEXITED(status)) << Log();
    pid_ = -1;
    EXPECT_EQ(WEXITSTATUS(status), 0) << Log();
    EXPECT_NE(Log().find("terminate flag set on FIRST_RING"), std::string::npos) << Log();
}

// Every operator's tool prints its usage on --help and ends well.
TEST(StandinTools, HelpPrintsUsageAndSucceeds) {
    const std::string bin = std::getenv("KV_BINARY_DIR");
    for (const std::string program : {"/tools/standins/kv-startstop", "/tools/standins/kv-module",
                                      "/tools/ringtool/ringtool"}) {
        const std::string name = program.substr(program.rfind('/') + 1);
        // Standard error is dropped, so the usage text has to arrive on standard output to be
        // seen.
        const std::string command = bin + program + " --help 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char buffer[512];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            out.append(buffer, n);
        }
        // pclose returns a wait status, not an exit code, hence the macros.
        const int status = pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << ": " << out;
        // rfind with position 0 can match only at the start, so the usage line must come first.
        EXPECT_EQ(out.rfind("usage: " + name + " ", 0), 0u) << out;
    }
}

// A module that crashes is brought back by a restart request for the pid it
// had, as the manager sends it once the heartbeats have stopped.
class CrashedModuleTest : public StandinsTest {
  protected:
    void SetUp() override {
        // This must precede the base SetUp, which writes startstop.d and starts the program.
        extraProcesses_ = "Process \"kv-module crash.d\"\n";
        StandinsTest::SetUp();
    }
};

TEST_F(CrashedModuleTest, RestartRequestForADeadChildStartsItAgain) {
    SHM_INFO first{}, pick{};
    ASSERT_TRUE(Attach(kFirstRing, first));
    ASSERT_TRUE(Attach(kPickRing, pick));
    long crashed = 0;
    for (auto end = Clock::now() + std::chrono::seconds(15); crashed == 0 && Clock::now() < end;) {
        // The module lives about 1.5 s, so its pid is taken from the first beat seen; 0 means none
        // yet.
        crashed = Heartbeats(pick, 0.2)[kModC];
    }
    ASSERT_GT(crashed, 1) << Log();
    const std::string died =
        "\"kv-module crash.d\" pid " + std::to_string(crashed) + " killed by signal 9";
    // Waiting for this line ensures the request goes out after the start-up program has noticed
    // the death, so it names a dead child and not a hung one.
    ASSERT_TRUE(LogSays(died)) << Log();

    ASSERT_TRUE(RequestRestart(first, crashed));
    long again = 0;
    for (auto end = Clock::now() + std::chrono::seconds(15); Clock::now() < end;) {
        long pid = Heartbeats(pick, 0.2)[kModC];
        // Beats of the dead process may still be unread in the ring, so its pid is passed over.
        if (pid != 0 && pid != crashed) {
            again = pid;
            break;
        }
    }
    EXPECT_GT(again, 1) << Log();
    EXPECT_NE(Log().find("\"kv-module crash.d\" pid " + std::to_string(again)), std::string::npos)
        << Log();
    // A second request for the old pid is ignored: the module is no longer that process.
    ASSERT_TRUE(RequestRestart(first, crashed));
    ASSERT_TRUE(LogSays("restart request for pid " + std::to_string(crashed) + ", which")) << Log();
    std::istringstream lines(Log());  // the excerpt for whoever reads the test's output
    for (std::string line; std::getline(lines, line);) {
        if (line.find("kv-startstop:") != std::string::npos ||
            line.find("MOD_C") != std::string::npos) {
            std::printf("%s\n", line.c_str());
        }
    }
    tport_detach(&first);
    tport_detach(&pick);
}

}  // namespace
