// The road of a missed heartbeat on a live installation: the demonstration
// installation under the start-up stand-in, korvane --headless beside it,
// one module made to hang and another killed. Real processes, real rings,
// real time.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LiveInstallation.h"
#include "NotifySocket.h"
#include "Process.h"
#include "ew_support.h"
#include "ewconfig.h"
#include "ringaccess/Messages.h"
#include "transport.h"

namespace {

namespace fs = std::filesystem;

constexpr long kWaveRing = 1000;  // STARTSTOP's first ring
// These fixed keys serve the tests on the project's own ring format; the Earthworm fixture takes
// its keys from keys_ instead.
constexpr long kPickRing = 1005;
constexpr long kStatusRing = 1040;
constexpr unsigned char kHeartbeat = 3;
constexpr unsigned char kRestart = 107;
constexpr unsigned char kStatus = 150;
// Module ids, compared with logo.mod. That kModPick equals kHeartbeat means nothing, since
// kHeartbeat is a message type and is compared with another field of the logo.
constexpr unsigned char kModPick = 3;
constexpr unsigned char kModBinder = 4;

using korvane::testing::Message;
using korvane::testing::Reader;
using korvane::testing::SendLatest;
using kvtest::NotifySocket;
using livetest::Spawn;
using livetest::Until;
using livetest::WaitFor;

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// search in the caller.
std::string ReadText(const fs::path& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Korvane's log lines, all days.
std::vector<std::string> Lines(const fs::path& dir) {
    std::vector<std::string> lines;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        // Asking rfind for a match at position 0 tests only the beginning of the name.
        if (entry.path().filename().string().rfind("qzKorvane", 0) == 0) {
            files.push_back(entry.path());
        }
    }
    // A directory iterator promises no order. The tests take lines.back() as the last thing
    // logged, which holds only when the files are read in the order of their names.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Counts lines, not occurrences: a line that holds the text twice adds one.
size_t Count(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(text) != std::string::npos;
    }));
}

// The pids of both programs are kept here rather than in the tests, so that an ASSERT that leaves
// a test early still gets them stopped. The names of the folder and of the ring namespace carry
// this process's pid, which keeps test processes running side by side apart.
class EndToEndTest : public testing::Test {
  protected:
    void SetUp() override {
        const std::string ns = "e2e" + std::to_string(getpid());
        dir_ = fs::temp_directory_path() / ("korvane-e2e-" + std::to_string(getpid()));
        // An earlier process with the same pid may have left this folder behind. The copy below
        // expects no params folder in it.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "log");
        // Without the recursive option, copy takes the files directly in demo/params and leaves
        // out subfolders.
        fs::copy(fs::path(std::getenv("KV_SOURCE_DIR")) / "demo/params", dir_ / "params");
        // The remote status server on a free port of its choosing.
        const fs::path ini = dir_ / "params/qzKorvane.ini";
        std::ifstream in(ini);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The leading newline ties the match to the start of a line, so a key that merely ends in
        // "Port=" stays as it is. StatusPort later reads the port really chosen from the log.
        text = std::regex_replace(text, std::regex("\nPort=[^\n]*"), "\nPort=0");
        // A silent module is found within seconds, not minutes: 5 s beats are allowed 15 s.
        text = std::regex_replace(text, std::regex("\nStatusRing="),
                                  "\nAllowanceFloorSeconds=10\nStatusRing=");
        // The temporary stream is closed at the end of this statement, so the whole text is on
        // disk before a program is started that reads it.
        std::ofstream(ini, std::ios::trunc) << text;
        livetest::UseInstallation({"tools/standins", "manager/app"}, ns, (dir_ / "params").string(),
                                  (dir_ / "log").string());
    }

    // Runs after a failed test as well. The folder goes last, because the programs write their
    // output and logs into it while they run.
    void TearDown() override {
        for (pid_t* pid : {&korvane_, &startstop_}) {
            livetest::Stop(*pid);
        }
        fs::remove_all(dir_);
    }

    std::string StartstopLog() const {
        std::ifstream in(dir_ / "startstop.out");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The restart requests on the start-up program's ring, once there is one
    // (the allowance of a 5 s heartbeat is 15 s after its last beat).
    std::vector<Message> RestartRequests(Reader& wave) {
        // Take hands out each message once, so the finds are gathered outside the polled
        // condition. Polling ends with the first batch that is not empty: a request sent later is
        // not in the result, and callers must look at the ring again for it. After 120 s without a
        // request the result is empty.
        std::vector<Message> requests;
        Until(120, [&] {
            for (Message& m : wave.Take(kRestart)) {
                requests.push_back(std::move(m));
            }
            return !requests.empty();
        });
        return requests;
    }

    // The port of the remote status server, from Korvane's log.
    int StatusPort() {
        // Stays 0 until the server has logged its port. With several such lines the last one wins,
        // which is the newest.
        int port = 0;
        for (const std::string& line : Lines(dir_ / "log")) {
            const std::string listening = "Remote status server listening on 127.0.0.1:";
            if (size_t at = line.find(listening); at != std::string::npos) {
                port = std::stoi(line.substr(at + listening.size()));
            }
        }
        return port;
    }

    // Waits until Korvane's status report has every one of the modules running, so that each
    // has a heartbeat credited.
    bool AwaitExecuting(const std::vector<std::string>& modules) {
        // The port is looked up again on each poll, since the server may not be listening yet when
        // the wait begins.
        return Until(60, [&] {
            const int port = StatusPort();
            if (port == 0) {
                return false;
            }
            // A refused connection gives an empty answer, in which no module is found, so the
            // polling simply goes on.
            const std::string answer = SendLatest(port);
            return std::all_of(modules.begin(), modules.end(), [&](const std::string& module) {
                // The carriage returns on both sides make this a match of the whole field:
                // "Executing=kv-module pick_ew.d" would not be satisfied by a longer name that
                // begins the same way.
                return answer.find("\rExecuting=" + module + "\r") != std::string::npos;
            });
        });
    }

    fs::path dir_;
    // -1 means not started, or already waited for by the test. A test that has collected a
    // program's exit status must set its pid back to -1, or TearDown would go after a pid that may
    // belong to another process by then.
    pid_t startstop_ = -1;
    pid_t korvane_ = -1;
};

// Covers two ways to fall silent at once: the picker stays alive but stops beating, the binder
// dies. Both must lead to exactly one restart request each, and the third module to none.
TEST_F(EndToEndTest, HungAndCrashedModulesAreRestartedAndTheOthersAreLeftAlone) {
    startstop_ = Spawn({"kv-startstop", "startstop_unix.d"}, (dir_ / "startstop.out").string());
    Reader wave(kWaveRing), pick(kPickRing), status(kStatusRing);
    ASSERT_TRUE(wave.Attached() && pick.Attached() && status.Attached());
    korvane_ = Spawn({"korvane", "--headless", "qzKorvane.ini"}, (dir_ / "korvane.out").string());

    // The picker's and the binder's process ids, from their heartbeats.
    std::set<std::string> pickPids, binderPids;
    // Adds to the sets instead of replacing them, because one poll may bring a beat of only one of
    // the two modules and Take does not give it again. Sets also swallow the repeated pid of every
    // further beat.
    auto collectPids = [&] {
        for (const Message& m : pick.Take(kHeartbeat)) {
            korvane::HeartbeatMessage hb;
            if (hb.Decode(m.text) && hb.HbProcessId != 0) {
                if (m.logo.mod == kModPick) {
                    pickPids.insert(std::to_string(hb.HbProcessId));
                } else if (m.logo.mod == kModBinder) {
                    binderPids.insert(std::to_string(hb.HbProcessId));
                }
            }
        }
        return !pickPids.empty() && !binderPids.empty();
    };
    ASSERT_TRUE(Until(30, collectPids));
    // The sets sort pids as text, so begin() is not the newest one; it is the right one here
    // because each module has run as a single process so far.
    const std::string hungPid = *pickPids.begin();
    const std::string crashedPid = *binderPids.begin();
    // Korvane has credited both, so their allowance runs from a heartbeat.
    ASSERT_TRUE(AwaitExecuting({"kv-module pick_ew.d", "kv-module binder_ew.d"}));
    // Takes the beats that came in during the wait for the status report, so that fewer beats of
    // the old processes are left to read later.
    collectPids();
    ASSERT_EQ(kill(std::stoi(hungPid), SIGUSR1), 0);
    // The binder crashes: the start-up program sees it die, Korvane sees its
    // heartbeats stop.
    ASSERT_EQ(kill(std::stoi(crashedPid), SIGKILL), 0);

    // Allowance of the 5 s heartbeat: 15 s after the last beat.
    std::vector<Message> requests;
    ASSERT_TRUE(Until(120,
                      [&] {
                          for (Message& m : wave.Take(kRestart)) {
                              requests.push_back(std::move(m));
                          }
                          return requests.size() >= 2;
                      }))
        << "restart requests: " << requests.size();
    // The polling stops at two or more, so this catches a batch with a request too many. One that
    // comes later is caught by the empty ring check further down.
    ASSERT_EQ(requests.size(), 2u);
    // A set, since the two requests may come in either order. Two requests for the same pid would
    // leave one entry and fail the comparison. The text is the pid and a newline, such as
    // "4711\n".
    std::set<std::string> asked;
    for (const Message& m : requests) {
        asked.insert(m.text);
        EXPECT_EQ(m.logo.mod, 2);  // MOD_KORVANE
    }
    EXPECT_EQ(asked, (std::set<std::string>{hungPid + "\n", crashedPid + "\n"}));

    std::vector<std::string> lines = Lines(dir_ / "log");
    EXPECT_EQ(Count(lines, "\tqzKorvane\t07002\tSending restart command for kv-module pick_ew.d"),
              1u);
    EXPECT_EQ(Count(lines, "\tqzKorvane\t07002\tSending restart command for kv-module binder_ew.d"),
              1u);
    bool notice = false;
    // Gives all status messages since the reader was attached; those with other subjects are
    // passed over, and one match is enough.
    for (const Message& m : status.Take(kStatus)) {
        korvane::StatusMessage s;
        if (s.Decode(m.text) && s.Subject == "Attempting restart of kv-module pick_ew.d") {
            notice = true;
            EXPECT_EQ(s.Recipient, "ops@example.org");
        }
    }
    EXPECT_TRUE(notice);

    // The stand-in restarts both; their heartbeats carry new pids.
    pickPids.clear();
    binderPids.clear();
    ASSERT_TRUE(Until(30, [&] {
        // The return value is of no use here: beats sent before the signals may still be unread
        // and put the old pids back into the sets. They are therefore erased after every
        // collection, and only a different pid in both sets ends the wait.
        collectPids();
        pickPids.erase(hungPid);
        binderPids.erase(crashedPid);
        return !pickPids.empty() && !binderPids.empty();
    })) << StartstopLog();
    // No second request for the restarted modules.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    // Covers everything since the two requests were read, so the time of the restarts as well as
    // the eight seconds after them, which are longer than one 5 s beat.
    EXPECT_TRUE(wave.Take(kRestart).empty());

    // Every module runs again.
    int port = StatusPort();
    ASSERT_NE(port, 0);
    std::string answer = SendLatest(port);
    EXPECT_NE(answer.find("\rMyIdentity=\"Demo Network Manager\"\r"), std::string::npos) << answer;
    for (const char* module :
         {"kv-module pick_ew.d", "kv-module binder_ew.d", "kv-module eqproc.d"}) {
        EXPECT_NE(answer.find(std::string("\rExecuting=") + module + "\r"), std::string::npos)
            << answer;
    }
    // Searched without a module name, so a single stopped module of any name fails the test.
    EXPECT_EQ(answer.find("Stopped="), std::string::npos) << answer;

    kill(korvane_, SIGTERM);
    EXPECT_EQ(WaitFor(korvane_, 20), 0);
    // The process has been waited for, so its pid may be given to another one; TearDown must not
    // use it.
    korvane_ = -1;
    // Read again now that korvane has ended, so that its closing line is included.
    lines = Lines(dir_ / "log");
    for (const std::string& line : lines) {  // the excerpt for whoever reads the test's output
        std::printf("%s\n", line.c_str());
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("\t07001\tProgram terminating"), std::string::npos) << lines.back();
    // Counts over all modules, unlike the two checks by name above, and so also shows that eqproc
    // was left alone.
    EXPECT_EQ(Count(lines, "Sending restart command"), 2u)
        << "only the two silent modules are restarted";
    EXPECT_EQ(Count(lines, " is back with pid "), 2u) << "and the log confirms both came back";
    // The start-up program's side of the crash, for whoever reads the output.
    std::istringstream startstop(StartstopLog());
    for (std::string line; std::getline(startstop, line);) {
        if (line.find("kv-startstop:") != std::string::npos &&
            line.find("binder_ew.d") != std::string::npos) {
            std::printf("%s\n", line.c_str());
        }
    }
    EXPECT_NE(StartstopLog().find("restarting \"kv-module binder_ew.d\", which died as pid " +
                                  crashedPid),
              std::string::npos)
        << StartstopLog();
    EXPECT_EQ(Count(lines, "Heartbeat missed"), 0u);
}

// The start-up program hangs: nobody on the rings can restart it, so Korvane never asks it to
// restart itself (whatever its heartbeat carries) and tells the priority recipient to restart
// Earthworm.
TEST_F(EndToEndTest, AHungStartUpProgramIsNeverAskedToRestartItself) {
    startstop_ = Spawn({"kv-startstop", "startstop_unix.d"}, (dir_ / "startstop.out").string());
    Reader wave(kWaveRing), status(kStatusRing);
    ASSERT_TRUE(wave.Attached() && status.Attached());
    korvane_ = Spawn({"korvane", "--headless", "qzKorvane.ini"}, (dir_ / "korvane.out").string());
    ASSERT_TRUE(AwaitExecuting({"kv-module pick_ew.d"}));
    ASSERT_EQ(kill(startstop_, SIGSTOP), 0);
    // Its 15 s beat is allowed 38 s; the bound only ends a run in which no notice comes.
    korvane::StatusMessage notice;
    ASSERT_TRUE(Until(120, [&] {
        for (const Message& m : status.Take(kStatus)) {
            korvane::StatusMessage decoded;
            if (decoded.Decode(m.text) &&
                decoded.Subject.find("stopped beating") != std::string::npos) {
                notice = decoded;
            }
        }
        return !notice.Subject.empty();
    }));
    EXPECT_EQ(notice.Subject, "The start-up program startstop stopped beating");
    EXPECT_EQ(notice.Recipient, "oncall@example.org") << "the priority recipient";
    ASSERT_GE(notice.Body.size(), 2u);
    EXPECT_NE(notice.Body[1].find("restart Earthworm"), std::string::npos) << notice.Body[1];
    for (const Message& m : wave.Take(kRestart)) {
        ADD_FAILURE() << "a restart request: " << m.text;
    }
    ASSERT_EQ(kill(startstop_, SIGCONT), 0);
}

// Follows the service manager's notify protocol through a socket of the test's own: ready, regular
// signs of life, silence while the process is stopped, signs of life again, and the farewell.
TEST_F(EndToEndTest, TellsTheServiceManagerWhenReadyAndWhileItsMainTimerRuns) {
    // Has to exist before korvane starts, or its first message would have nowhere to go.
    NotifySocket notify(dir_ / "notify.sock");
    ASSERT_TRUE(notify.Bound());
    startstop_ = Spawn({"kv-startstop", "startstop_unix.d"}, (dir_ / "startstop.out").string());
    Reader wave(kWaveRing);
    ASSERT_TRUE(wave.Attached());
    setenv("NOTIFY_SOCKET", (dir_ / "notify.sock").c_str(), 1);
    // In microseconds, so 2 s. The waits of 10 s below leave room for a slow machine.
    setenv("WATCHDOG_USEC", "2000000", 1);
    korvane_ = Spawn({"korvane", "--headless", "qzKorvane.ini"}, (dir_ / "korvane.out").string());
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");

    // Ready once loading (with its ten-second wait) is over.
    std::string first = notify.Next(60);
    // Searched rather than compared, since one notification may carry several assignments.
    EXPECT_NE(first.find("READY=1"), std::string::npos) << first;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(notify.Next(10), "WATCHDOG=1");
    }

    // A stalled program sends nothing.
    ASSERT_EQ(kill(korvane_, SIGSTOP), 0);
    int status = 0;
    // kill only posts the signal. With WUNTRACED, waitpid returns once the process has really
    // stopped, so nothing more can be sent after the Drain below.
    ASSERT_EQ(waitpid(korvane_, &status, WUNTRACED), korvane_);
    ASSERT_TRUE(WIFSTOPPED(status));
    // Removes what was sent before the stop; otherwise an old WATCHDOG=1 would be taken for a sign
    // of life.
    notify.Drain();
    // 3 s is longer than the 2 s watchdog time, so a running korvane would have been heard; the
    // empty string means nothing came.
    EXPECT_EQ(notify.Next(3), "");
    ASSERT_EQ(kill(korvane_, SIGCONT), 0);
    EXPECT_EQ(notify.Next(10), "WATCHDOG=1");

    kill(korvane_, SIGTERM);
    bool stopping = false;
    // Signs of life from before the signal may still be queued ahead of the farewell, so messages
    // are read until it turns up or 20 s pass in silence.
    for (std::string said; !(said = notify.Next(20)).empty();) {
        stopping = stopping || said.find("STOPPING=1") != std::string::npos;
        if (stopping) {
            break;
        }
    }
    EXPECT_TRUE(stopping);
    EXPECT_EQ(WaitFor(korvane_, 20), 0);
    korvane_ = -1;
}

// The demonstration installation in Earthworm's ring format, its modules
// Earthworm's own transport library (the peer program, one per module file,
// which also holds the numbers the peer beats with).
class EarthwormEndToEndTest : public EndToEndTest {
  protected:
    // The base class must come first, as it creates the files changed here and sets the
    // environment that is partly overridden. Each step works on the copy in dir_, not on the
    // source tree.
    void SetUp() override {
        EndToEndTest::SetUp();
        const fs::path params = dir_ / "params";
        setenv("KV_RING_FORMAT", "earthworm", 1);
        // The position in this list decides which key of keys_of_ a ring gets.
        const std::vector<std::string> names = {"WAVE_RING", "PICK_RING", "HYPO_RING",
                                                "STATUS_RING"};
        std::string names_file = ReadText(params / "earthworm.d");
        for (size_t i = 0; i < names.size(); ++i) {
            keys_[names[i]] = keys_of_.operator[](i);
            // Keeps the words before the number and swaps the number. The blank after $1 is
            // needed: with key 4321, "$14321" would be read as group 14. So "Ring PICK_RING 1005"
            // becomes "Ring PICK_RING  4321", with one blank more than before.
            names_file =
                std::regex_replace(names_file, std::regex("(Ring +" + names[i] + " +)[0-9]+"),
                                   "$1 " + std::to_string(keys_of_[i]));
        }
        names_file += "Ring FLAG_RING " + std::to_string(keys_of_.flag()) + "\n";
        std::ofstream(params / "earthworm.d", std::ios::trunc) << names_file;
        // 3 and 4 must agree with kModPick and kModBinder, because BeatPids picks out heartbeats
        // by that number.
        const std::map<std::string, int> ids = {
            {"pick_ew.d", 3}, {"binder_ew.d", 4}, {"eqproc.d", 5}};
        for (const auto& [file, id] : ids) {
            std::string text = ReadText(params / file);
            std::smatch ring;
            ASSERT_TRUE(std::regex_search(text, ring, std::regex("RingName[ =]+([A-Z_]+)")));
            // Looking up a ring name that is not among the four above would quietly insert key 0,
            // so every module file must name one of them. The heartbeat type 3 written here is the
            // one kHeartbeat asks for.
            std::ofstream(params / file, std::ios::app)
                << "PeerRingKey " << keys_[ring[1]] << "\nPeerInstId 73\nPeerModuleId " << id
                << "\nPeerHeartbeatType 3\n";
        }
        std::string startstop = ReadText(params / "startstop_unix.d");
        // The opening quote and the closing blank limit the change to the start of a command. The
        // modules are then reported as "ew-peer pick_ew.d" and so on, the names the test looks
        // for.
        startstop = std::regex_replace(startstop, std::regex("\"kv-module "), "\"ew-peer ");
        std::ofstream(params / "startstop_unix.d", std::ios::trunc) << startstop;
        const std::string peer_dir = fs::path(kvtest::PeerPath()).parent_path().string();
        setenv("PATH", (peer_dir + ":" + std::getenv("PATH")).c_str(), 1);
        // Must follow the rewriting of earthworm.d, whose new keys would otherwise not be there to
        // load.
        ReloadNameFiles();
    }

    // The process ids of a module's heartbeats on its ring, newest last.
    std::vector<std::string> BeatPids(Reader& ring, unsigned char mod) {
        // Take uses up the heartbeats of all modules on the ring, and those of other modules are
        // dropped here. Asking for a second module afterwards finds only beats that came later.
        std::vector<std::string> pids;
        for (const Message& m : ring.Take(kHeartbeat)) {
            korvane::HeartbeatMessage hb;
            if (m.logo.mod == mod && hb.Decode(m.text) && hb.HbProcessId != 0) {
                pids.push_back(std::to_string(hb.HbProcessId));
            }
        }
        return pids;
    }

    // Four keys for the four named rings, and the one from flag() for FLAG_RING. A further ring
    // name needs a higher number here.
    kvtest::EwKeys keys_of_{4};
    std::map<std::string, long> keys_;
};

// Takes one peer through stop, request, flag, kill and restart, and then ends everything through
// the flag instead of signals.
TEST_F(EarthwormEndToEndTest, StoppedPeerModuleIsRestartedAndTheFlagEndsEveryone) {
    SKIP_WITHOUT_PEER();
    startstop_ = Spawn({"kv-startstop", "startstop_unix.d"}, (dir_ / "startstop.out").string());
    Reader wave(keys_["WAVE_RING"]), pick(keys_["PICK_RING"]), hypo(keys_["HYPO_RING"]);
    ASSERT_TRUE(wave.Attached() && pick.Attached() && hypo.Attached());
    korvane_ = Spawn({"korvane", "--headless", "qzKorvane.ini"}, (dir_ / "korvane.out").string());

    std::string stoppedPid;
    ASSERT_TRUE(Until(30, [&] {
        std::vector<std::string> pids = BeatPids(pick, kModPick);
        // The last beat is the newest, so this is the process running now.
        if (!pids.empty())
            stoppedPid = pids.back();
        return !stoppedPid.empty();
    }));
    // Korvane must have credited a heartbeat before the peer is stopped, since the allowance runs
    // from the last beat.
    ASSERT_TRUE(AwaitExecuting({"ew-peer pick_ew.d"}));
    // A stopped process still exists but neither beats nor reads its rings, so it cannot react to
    // a request to end.
    ASSERT_EQ(kill(std::stoi(stoppedPid), SIGSTOP), 0);

    std::vector<Message> requests = RestartRequests(wave);
    // An ASSERT, because requests[0] below must exist.
    ASSERT_EQ(requests.size(), 1u) << "no restart request, or more than one";
    EXPECT_EQ(requests[0].text, stoppedPid + "\n");
    EXPECT_EQ(Count(Lines(dir_ / "log"),
                    "\tqzKorvane\t07002\tSending restart command for ew-peer pick_ew.d"),
              1u);

    // The stand-in names the process in the flag ring; a stopped one cannot
    // see it and is killed after the delay, then started again.
    std::string newPid;
    ASSERT_TRUE(Until(30, [&] {
        // Unread beats from before the stop still carry the old pid, so only a different one
        // proves the restart.
        for (const std::string& pid : BeatPids(pick, kModPick)) {
            if (pid != stoppedPid)
                newPid = pid;
        }
        return !newPid.empty();
    }));
    std::string startstopOut = ReadText(dir_ / "startstop.out");
    EXPECT_NE(startstopOut.find("flagged pid " + stoppedPid + " to end"), std::string::npos)
        << startstopOut;
    std::this_thread::sleep_for(std::chrono::seconds(8));
    EXPECT_TRUE(wave.Take(kRestart).empty());

    int port = StatusPort();
    ASSERT_NE(port, 0);
    std::string answer = SendLatest(port);
    for (const char* module : {"ew-peer pick_ew.d", "ew-peer binder_ew.d", "ew-peer eqproc.d"}) {
        EXPECT_NE(answer.find(std::string("\rExecuting=") + module + "\r"), std::string::npos)
            << answer;
    }
    EXPECT_EQ(answer.find("Stopped="), std::string::npos) << answer;

    // Earthworm's library says TERMINATE: the modules and Korvane end themselves.
    kvtest::Result flag =
        kvtest::Run({kvtest::PeerPath(), "putflag", std::to_string(keys_["WAVE_RING"]), "-999"});
    ASSERT_EQ(flag.status, 0) << flag.err;
    // No signal is sent to korvane here, so status 0 within 30 s shows that it ended because of
    // the flag.
    EXPECT_EQ(WaitFor(korvane_, 30), 0);
    korvane_ = -1;
    std::vector<std::string> lines = Lines(dir_ / "log");
    for (const std::string& line : lines) {
        std::printf("%s\n", line.c_str());
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("\t07001\tProgram terminating"), std::string::npos) << lines.back();
    EXPECT_EQ(Count(lines, "Sending restart command"), 1u)
        << "only the stopped module is restarted";
    EXPECT_EQ(Count(lines, " is back with pid "), 1u) << "and the log confirms it came back";
    // The three modules end themselves too (the start-up stand-in says so).
    auto ended = [&] {
        std::vector<std::string> out;
        std::istringstream in(ReadText(dir_ / "startstop.out"));
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return Count(out, "exited with status 0");
    };
    // Exactly three: a module started again after the flag and ending once more would bring a
    // fourth line. The peer that was killed earlier did not exit with status 0 and is not counted.
    EXPECT_TRUE(Until(30, [&] { return ended() == 3; })) << ReadText(dir_ / "startstop.out");
    kill(startstop_, SIGTERM);
    EXPECT_EQ(WaitFor(startstop_, 30), 0);
    startstop_ = -1;
}

}  // namespace
