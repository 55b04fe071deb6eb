// The road of a missed heartbeat on a live installation: the demonstration
// installation under the start-up stand-in, korvane --headless beside it,
// one module made to hang. Real processes, real rings, real time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LiveInstallation.h"
#include "ringaccess/Messages.h"
#include "transport.h"

namespace {

namespace fs = std::filesystem;
using korvane::testing::Message;
using korvane::testing::Reader;
using korvane::testing::SendLatest;

constexpr long kWaveRing = 1000;  // STARTSTOP's first ring
constexpr long kPickRing = 1005;
constexpr long kStatusRing = 1040;
constexpr unsigned char kHeartbeat = 3;
constexpr unsigned char kRestart = 107;
constexpr unsigned char kStatus = 150;
constexpr unsigned char kModPick = 3;

pid_t Spawn(const std::vector<std::string>& args, const std::string& output) {
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test killed on its timeout leaves nothing behind
        std::FILE* out = std::freopen(output.c_str(), "w", stdout);
        if (out != nullptr) {
            dup2(fileno(stdout), 2);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Waits up to `seconds` for the process to end; its exit status, or -1.
int WaitFor(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
}

size_t Count(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(text) != std::string::npos;
    }));
}

class EndToEndTest : public testing::Test {
  protected:
    void SetUp() override {
        const std::string ns = "e2e" + std::to_string(getpid());
        dir_ = fs::temp_directory_path() / ("korvane-e2e-" + std::to_string(getpid()));
        korvane::testing::UseDemoInstallation(dir_, ns);
        unsetenv("DISPLAY");
    }

    void TearDown() override {
        for (pid_t pid : {korvane_, startstop_}) {
            if (pid > 0 && WaitFor(pid, 0) == -1) {
                kill(pid, SIGTERM);
                if (WaitFor(pid, 15) == -1) {
                    kill(-pid, SIGKILL);
                    WaitFor(pid, 5);
                }
            }
        }
        fs::remove_all(dir_);
    }

    bool Until(int seconds, const std::function<bool()>& condition) {
        return korvane::testing::Until(std::chrono::seconds(seconds), condition);
    }

    fs::path dir_;
    pid_t startstop_ = -1;
    pid_t korvane_ = -1;
};

TEST_F(EndToEndTest, HungModuleIsRestartedAndTheOthersAreLeftAlone) {
    startstop_ = Spawn({"kv-startstop", "startstop_unix.d"}, (dir_ / "startstop.out").string());
    Reader wave(kWaveRing), pick(kPickRing), status(kStatusRing);
    ASSERT_TRUE(wave.Attached() && pick.Attached() && status.Attached());
    korvane_ = Spawn({"korvane", "--headless", "qzKorvane.ini"}, (dir_ / "korvane.out").string());

    // The picker's process id, from its heartbeats.
    std::set<std::string> pickPids;
    auto collectPids = [&] {
        for (const Message& m : pick.Take(kHeartbeat)) {
            korvane::HeartbeatMessage hb;
            if (m.logo.mod == kModPick && hb.Decode(m.text) && hb.HbProcessId != 0) {
                pickPids.insert(std::to_string(hb.HbProcessId));
            }
        }
        return !pickPids.empty();
    };
    ASSERT_TRUE(Until(30, collectPids));
    const std::string hungPid = *pickPids.begin();
    // Korvane is past loading once it has logged its first pass.
    ASSERT_TRUE(Until(40, [&] {
        return Count(korvane::testing::KorvaneLogLines(dir_ / "log"), "\t09030\tlast= ") > 0;
    }));
    std::this_thread::sleep_for(std::chrono::seconds(6));
    collectPids();
    ASSERT_EQ(kill(std::stoi(hungPid), SIGUSR1), 0);

    // Allowance of the 5 s heartbeat: 185 s after its last beat.
    std::vector<Message> requests;
    ASSERT_TRUE(Until(260, [&] {
        for (Message& m : wave.Take(kRestart)) {
            requests.push_back(std::move(m));
        }
        return !requests.empty();
    })) << "no restart request";
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].text, hungPid + "\n");
    EXPECT_EQ(requests[0].logo.mod, 2);  // MOD_KORVANE

    std::vector<std::string> lines = korvane::testing::KorvaneLogLines(dir_ / "log");
    EXPECT_EQ(Count(lines, "\tqzKorvane\t07002\tSending restart command for kv-module pick_ew.d"),
              1u);
    bool notice = false;
    for (const Message& m : status.Take(kStatus)) {
        korvane::StatusMessage s;
        if (s.Decode(m.text) && s.Subject == "Attempting restart of kv-module pick_ew.d") {
            notice = true;
            EXPECT_EQ(s.Recipient, "ops@example.org");
        }
    }
    EXPECT_TRUE(notice);

    // The stand-in restarts the module; its heartbeats carry a new pid.
    pickPids.clear();
    ASSERT_TRUE(Until(30, [&] {
        collectPids();
        pickPids.erase(hungPid);
        return !pickPids.empty();
    }));
    // No second request for the restarted module.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    EXPECT_TRUE(wave.Take(kRestart).empty());

    // Every module runs again.
    const int port = korvane::testing::ServerPort(korvane::testing::KorvaneLogLines(dir_ / "log"));
    ASSERT_NE(port, 0);
    std::string answer = SendLatest(port);
    EXPECT_NE(answer.find("\rMyIdentity=\"Demo Network Manager\"\r"), std::string::npos) << answer;
    for (const char* module :
         {"kv-module pick_ew.d", "kv-module binder_ew.d", "kv-module eqproc.d"}) {
        EXPECT_NE(answer.find(std::string("\rExecuting=") + module + "\r"), std::string::npos)
            << answer;
    }
    EXPECT_EQ(answer.find("Stopped="), std::string::npos) << answer;

    kill(korvane_, SIGTERM);
    EXPECT_EQ(WaitFor(korvane_, 20), 0);
    korvane_ = -1;
    lines = korvane::testing::KorvaneLogLines(dir_ / "log");
    for (const std::string& line : lines) {  // the excerpt for whoever reads the test's output
        std::printf("%s\n", line.c_str());
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("\t07001\tProgram terminating"), std::string::npos) << lines.back();
    EXPECT_EQ(Count(lines, "restart"), 1u) << "only the hung module is restarted";
    EXPECT_EQ(Count(lines, "Heartbeat missed"), 0u);
}

}  // namespace
