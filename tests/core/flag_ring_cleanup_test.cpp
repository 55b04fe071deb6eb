// A Korvane ended with SIGKILL never detaches: its id stays in a real
// Earthworm installation's flag ring, in both layouts in use, until the next
// Korvane of the installation takes it out by that layout's own rules. The
// test never attaches a ring: it reads the flag ring read-only, so that only
// Korvane can change what it finds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "LiveInstallation.h"
#include "Process.h"
#include "ew_support.h"

namespace {

namespace fs = std::filesystem;

using korvane::testing::KorvaneLogLines;
using livetest::ReadText;
using livetest::Spawn;
using livetest::Until;

// The ids entered in the flag ring and the word beside their count, read
// read-only: v7.10 {nPidsToDie, nPids, pid[]}, the fork {npid, base, pid[]}.
struct Entries {
    int other = 0;  // nPidsToDie, or base
    std::vector<int> pids;
};

Entries Read(long key, bool fork) {
    const std::vector<std::int32_t> w = kvtest::FlagWords(key);  // own flag, two words, pids
    Entries e;
    if (w.size() < 3) {
        return e;
    }
    e.other = fork ? w[2] : w[1];
    const int n = std::clamp(fork ? w[1] : w[2], 0, 256);
    e.pids.assign(w.begin() + 3, w.begin() + 3 + n);
    return e;
}

bool Has(const Entries& e, int pid) {
    return std::find(e.pids.begin(), e.pids.end(), pid) != e.pids.end();
}

// The entries after `pid` is taken out by the layout's own rules: v7.10's last
// id takes its place, the fork keeps the rest in order.
Entries Without(Entries e, int pid, bool fork) {
    auto at = std::find(e.pids.begin(), e.pids.end(), pid);
    if (at == e.pids.end()) {
        return e;
    }
    if (fork) {
        e.pids.erase(at);
    } else {
        *at = e.pids.back();
        e.pids.pop_back();
    }
    return e;
}

class FlagRingCleanupTest : public testing::TestWithParam<const char*> {
  protected:
    bool Fork() const { return std::string(GetParam()) == "fork"; }

    void SetUp() override {
        if (!kvtest::HaveRealEarthworm()) {
            GTEST_SKIP() << "no real Earthworm sources at " << EW_REAL_DIR
                         << " (../shared is absent): nothing to test against";
        }
        dir_ = fs::temp_directory_path() /
               ("korvane-flag-cleanup-" + std::string(GetParam()) + "-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "log");
        fs::create_directories(dir_ / "params");
        std::string why;
        const fs::path out = kvtest::RealEarthworm(GetParam(), Fork(), &why);
        ASSERT_FALSE(out.empty()) << why;
        keys_ = std::make_unique<kvtest::EwKeys>(2);
        WriteInstallation(out / "environment");
        livetest::UseInstallation({"manager/app"}, "flagcleanup", (dir_ / "params").string(),
                                  (dir_ / "log").string());
        setenv("PATH", ((out / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);
        setenv("KV_RING_FORMAT", "earthworm", 1);
        setenv("EW_INSTALLATION", "INST_MENLO", 1);
        std::freopen("/dev/null", "r", stdin);  // the start-up program asks nobody
    }

    void TearDown() override {
        for (pid_t* pid : {&korvane_, &startstop_}) {
            livetest::Stop(*pid);
        }
        keys_.reset();
        if (!dir_.empty() && std::getenv("KV_KEEP_TEST_FILES") == nullptr) {
            fs::remove_all(dir_);
        }
    }

    // Earthworm's name files with the test's ring keys and Korvane's names, a
    // start-up program with two real modules, and a Korvane reading one ring.
    void WriteInstallation(const fs::path& environment) {
        const fs::path params = dir_ / "params";
        std::string names = ReadText((environment / "earthworm.d").string());
        for (const auto& [ring, key] : {std::pair<std::string, long>{"WAVE_RING", (*keys_)[0]},
                                        {"FLAG_RING", keys_->flag()},
                                        {"NAMED_EVENT_RING", (*keys_)[1]}}) {
            names = std::regex_replace(names, std::regex("(\n *Ring +" + ring + " +)[0-9]+"),
                                       "$01" + std::to_string(key));
        }
        names +=
            " Module MOD_KORVANE 2\n Message TYPE_KVSTATUS 150\n Module MOD_GAPLIST 4\n"
            " Module MOD_MAKETRACE 6\n";
        std::ofstream(params / "earthworm.d") << names;
        fs::copy_file(environment / "earthworm_global.d", params / "earthworm_global.d");
        std::ofstream(params / "startstop_unix.d")
            << " nRing 1\n Ring WAVE_RING 1024\n MyModuleId MOD_STARTSTOP\n HeartbeatInt 2\n"
               " MyClassName OTHER\n MyPriority 0\n LogFile 1\n KillDelay 2\n HardKillDelay 2\n"
               " Process \"maketrace maketrace.d\"\n Class/Priority OTHER 0\n"
               " Process \"gaplist gaplist.d\"\n Class/Priority OTHER 0\n";
        std::ofstream(params / "maketrace.d")
            << "ModuleId MOD_MAKETRACE\nOutRing WAVE_RING\nHeartbeatInt 2\nChanRate 100.0\n"
               "ChanMsgSize 100\nnChan 1\n";
        std::ofstream(params / "gaplist.d")
            << "InRing WAVE_RING\nMyModuleId MOD_GAPLIST\nHeartbeatInt 2\nMinGapToLog 4.0\n"
               "TablePrintInterval 3600\nReportDeadChan 10.0\n"
               "GetLogo INST_WILDCARD MOD_WILDCARD TYPE_TRACEBUF2\nLabel Test\n"
               "Scnl MKT CH0 EW --\n";
        std::ofstream(params / "qzKorvane.ini")
            << "[Korvane]\nStartStopIniFile=startstop_unix.d\nMonitorHeartbeats=True\n"
               "StatusRing=WAVE_RING\n\n[RingControl]\nModuleName=MOD_KORVANE\n"
               "HeartbeatRing=WAVE_RING\nHeartbeatInterval=30\n\n"
               "[IpServer]\nPort=0\nBindAddress=127.0.0.1\n\n[Metrics]\nEnabled=False\n";
    }

    pid_t StartKorvane() {
        return Spawn({"korvane", "--headless", "qzKorvane.ini"}, (dir_ / "korvane.out").string());
    }

    std::string Said() const {
        return ReadText((dir_ / "korvane.out").string()) +
               ReadText((dir_ / "startstop.out").string());
    }

    fs::path dir_;
    std::unique_ptr<kvtest::EwKeys> keys_;
    pid_t startstop_ = -1;
    pid_t korvane_ = -1;
};

size_t Count(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(text) != std::string::npos;
    }));
}

TEST_P(FlagRingCleanupTest, TheNextKorvaneTakesOutTheEntryOfOneKilled) {
    const bool fork = Fork();
    const long flag = keys_->flag();
    startstop_ = Spawn({"startstop", "startstop_unix.d"}, (dir_ / "startstop.out").string());
    // Both modules entered.
    ASSERT_TRUE(Until(30, [&] {
        const std::vector<int> pids = Read(flag, fork).pids;
        return std::set<int>(pids.begin(), pids.end()).size() >= 2;
    })) << Said();

    korvane_ = StartKorvane();
    const pid_t killed = korvane_;
    ASSERT_TRUE(Until(60, [&] { return Has(Read(flag, fork), killed); })) << Said();
    const Entries withKilled = Read(flag, fork);
    ASSERT_EQ(kill(killed, SIGKILL), 0);
    ASSERT_EQ(livetest::WaitFor(killed, 30), 128 + SIGKILL);
    korvane_ = -1;
    // Gone, and still entered; the lock's holder file names it.
    EXPECT_EQ(Read(flag, fork).pids, withKilled.pids);
    const std::string holder = ReadText((dir_ / "params/.qzKorvane.lock").string());
    ASSERT_EQ(std::atoi(holder.c_str()), killed) << holder;

    // The new one takes it out before it enters itself.
    korvane_ = StartKorvane();
    ASSERT_TRUE(Until(60, [&] { return Has(Read(flag, fork), korvane_); })) << Said();
    const Entries after = Read(flag, fork);
    EXPECT_FALSE(Has(after, killed));
    // Nothing else changed: the entries are those of before, the killed one
    // taken out by the layout's rules, with the new Korvane's entered.
    EXPECT_EQ(Without(after, korvane_, fork).pids, Without(withKilled, killed, fork).pids);
    EXPECT_EQ(after.other, withKilled.other) << (fork ? "the base" : "the ids told to end");
    const std::string removed =
        "Removed the entry of a Korvane that ended without detaching, pid " +
        std::to_string(killed) + ", from the flag ring " + std::to_string(flag);
    EXPECT_TRUE(Until(30, [&] { return Count(KorvaneLogLines(dir_ / "log"), removed) == 1; }));
    EXPECT_EQ(Count(KorvaneLogLines(dir_ / "log"), "ended without detaching"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Flavours, FlagRingCleanupTest, testing::Values("v7_10", "fork"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

}  // namespace
