// The flag ring beside a real Earthworm installation, in both flavours: the
// real start-up program with real modules, Earthworm's restart, status and pau,
// built from the peer sources at test time. Processes of this library enter
// and leave the flag ring by its own layout's rules and break nobody's stop
// request.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ew_support.h"
#include "transport.h"

namespace {

using kvtest::EwKeys;
using kvtest::FlagWords;
using kvtest::ReadFile;
using Words = std::vector<std::int32_t>;

struct Flavour {
    const char* name;
    bool fork;
};
void PrintTo(const Flavour& f, std::ostream* os) {
    *os << f.name;
}

// The ids a flag ring lists, by its layout, sorted.
std::vector<std::int32_t> Ids(const Words& w, bool sorted) {
    std::int32_t n = sorted ? w[1] : w[2];
    std::vector<std::int32_t> ids;
    for (std::int32_t i = 0; i < n && i < 256; ++i)
        ids.push_back(std::abs(w[3 + i]));
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool Lists(const Words& w, bool sorted, std::int32_t pid) {
    std::vector<std::int32_t> ids = Ids(w, sorted);
    return std::find(ids.begin(), ids.end(), pid) != ids.end();
}

// A process of the test's own in folder cwd, its output in files of dir; with
// `session` in a session of its own (the start-up program signals its process
// group).
pid_t Spawn(const std::vector<std::string>& argv, const std::string& cwd, const std::string& dir,
            const std::string& name, bool session = false) {
    pid_t pid = fork();
    if (pid < 0)
        std::abort();
    if (pid == 0) {
        if (session)
            setsid();
        if (chdir(cwd.c_str()) != 0 || !freopen("/dev/null", "r", stdin) ||
            !freopen((dir + "/" + name + ".out").c_str(), "w", stdout) ||
            !freopen((dir + "/" + name + ".err").c_str(), "w", stderr)) {
            _exit(126);
        }
        kvtest::Exec(argv);
    }
    return pid;
}

// Whether pid ended within `seconds`; its exit status (or 128 + signal).
bool Reap(pid_t pid, int* status, double seconds = 30) {
    return kvtest::Until(seconds, [&] {
        int st = 0;
        pid_t got = waitpid(pid, &st, WNOHANG);
        if (got != pid)
            return got < 0 && errno == ECHILD;  // reaped before
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return true;
    });
}

class RealEarthworm : public ::testing::TestWithParam<Flavour> {
  protected:
    RealEarthworm() : keys_(2), sorted_(GetParam().fork) {}

    void SetUp() override {
        std::string why;
        const std::filesystem::path programs =
            kvtest::RealEarthworm(GetParam().name, GetParam().fork, &why);
        if (programs.empty())
            GTEST_SKIP() << why;
        bin_ = (programs / "bin").string();
        WriteInstallation();
        startstop_ = Spawn({bin_ + "/startstop"}, logs_.path(), logs_.path(), "startstop", true);
        // Both modules running and entered, and the flag ring still.
        ASSERT_TRUE(kvtest::Until(20, [&] {
            Modules();
            return gaplist_ > 0 && maketrace_ > 0 && Lists(Flag(), sorted_, gaplist_) &&
                   Lists(Flag(), sorted_, maketrace_);
        })) << Output("startstop");
        Words last;
        ASSERT_TRUE(kvtest::Until(20, [&] {
            Words now = Flag();
            bool same = now == last;
            last = now;
            usleep(300 * 1000);
            return same;
        }));
    }

    void TearDown() override {
        tport_detach(&ring_);
        if (startstop_ > 0) {
            int status = 0;
            Earthworm("pau");
            if (!Reap(startstop_, &status, 60)) {
                for (pid_t child : {gaplist_, maketrace_})
                    if (child > 0)
                        kill(child, SIGKILL);
                kill(startstop_, SIGKILL);
                waitpid(startstop_, nullptr, 0);
            }
        }
        for (pid_t p : ours_) {
            int status = 0;
            if (p > 0 && !Reap(p, &status, 10)) {
                kill(p, SIGKILL);
                waitpid(p, nullptr, 0);
            }
        }
    }

    // Name files, module files and the start-up program's file, with the
    // test's own ring keys.
    void WriteInstallation() {
        std::ifstream stock(bin_ + "/../environment/earthworm.d");
        std::string text, line;
        while (std::getline(stock, line)) {
            std::istringstream words(line);
            std::string first;
            words >> first;
            if (first != "Ring")
                text += line + "\n";
        }
        text += "Ring WAVE_RING " + std::to_string(keys_[0]) + "\nRing FLAG_RING " +
                std::to_string(keys_.flag()) + "\nRing NAMED_EVENT_RING " +
                std::to_string(keys_[1]) +
                "\nModule MOD_GAPLIST 60\nModule MOD_MAKETRACE 61\nModule MOD_STATUS 62\n"
                "Module MOD_KVMODULE 63\n";
        const kvtest::ScratchDir& p = keys_.params();
        p.Write("earthworm.d", text);
        p.Write("earthworm_global.d", ReadFile(bin_ + "/../environment/earthworm_global.d"));
        p.Write("gaplist.d",
                "InRing WAVE_RING\nMyModuleId MOD_GAPLIST\nHeartbeatInt 15\nMinGapToLog 4.0\n"
                "TablePrintInterval 30\nReportDeadChan 10.0\n"
                "GetLogo INST_WILDCARD MOD_WILDCARD TYPE_TRACEBUF2\nScnl JSF VDZ NC --\n");
        p.Write("maketrace.d",
                "ModuleId MOD_MAKETRACE\nOutRing WAVE_RING\nHeartbeatInt 15\nChanRate 100.0\n"
                "ChanMsgSize 100\nnChan 3\n");
        p.Write("kvmodule.d", "RingName WAVE_RING\nMyModuleId MOD_KVMODULE\nHeartBeatInt 30\n");
        // KillDelay 20: a module that misses its stop request is only
        // signalled after 20 s, and the start-up program says so.
        p.Write("startstop_unix.d",
                "nRing 1\nRing WAVE_RING 1024\nMyModuleId MOD_STARTSTOP\nHeartbeatInt 50\n"
                "MyClassName OTHER\nMyPriority 0\nLogFile 1\nKillDelay 20\nHardKillDelay 5\n"
                "Process \"gaplist gaplist.d\"\nClass/Priority OTHER 0\n"
                "Process \"maketrace maketrace.d\"\nClass/Priority OTHER 0\n");
        ReloadNameFiles();
        setenv("EW_LOG", (logs_.path() + "/").c_str(), 1);
        setenv("EW_INSTALLATION", "INST_MENLO", 1);
        std::string path = bin_ + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin");
        setenv("PATH", path.c_str(), 1);
    }

    Words Flag() const { return FlagWords(keys_.flag()); }

    // Runs one of Earthworm's operator commands.
    kvtest::Result Earthworm(const std::string& cmd, const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv{bin_ + "/" + cmd};
        argv.insert(argv.end(), args.begin(), args.end());
        return kvtest::Run(argv, "", 60);
    }

    // The modules' pids as Earthworm's status prints them.
    void Modules() {
        std::istringstream rows(Earthworm("status").out);
        std::string line;
        while (std::getline(rows, line)) {
            std::istringstream f(line);
            std::string name, state;
            long pid = 0;
            if (!(f >> name >> pid >> state) || state != "Alive")
                continue;
            if (name == "gaplist")
                gaplist_ = static_cast<pid_t>(pid);
            if (name == "maketrace")
                maketrace_ = static_cast<pid_t>(pid);
        }
    }

    // Everything the start-up program wrote: its output and its log files.
    std::string Output(const std::string& name) const {
        std::string all = ReadFile(logs_.path() + "/" + name + ".out") +
                          ReadFile(logs_.path() + "/" + name + ".err");
        kvtest::Result logs = kvtest::Run({"/bin/sh", "-c", "cat " + logs_.path() + "/*.log"});
        return all + logs.out;
    }

    pid_t Ours(const std::vector<std::string>& argv, const std::string& name) {
        // Module files are read from the current folder, as under the start-up program.
        ours_.push_back(Spawn(argv, keys_.params().path(), logs_.path(), name));
        return ours_.back();
    }

    EwKeys keys_;
    bool sorted_;
    kvtest::ScratchDir logs_;
    std::string bin_;
    pid_t startstop_ = 0, gaplist_ = 0, maketrace_ = 0;
    std::vector<pid_t> ours_;
    SHM_INFO ring_{};
};

// What this library changes in the flag ring is its own entry only: this
// process attaching and detaching, and a program of ours that attaches and
// ends.
TEST_P(RealEarthworm, OnlyOurOwnEntryChanges) {
    const Words before = Flag();
    const std::int32_t me = static_cast<std::int32_t>(getpid());
    ASSERT_EQ(tport_attach(&ring_, keys_[0]), 0) << tport_error();
    Words attached = Flag();
    std::vector<std::int32_t> ids = Ids(before, sorted_);
    ids.push_back(me);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(Ids(attached, sorted_), ids);
    EXPECT_EQ(attached[0], before[0]);
    EXPECT_EQ(attached[sorted_ ? 2 : 1], before[sorted_ ? 2 : 1]);  // base, or ids told to end
    TPORT_FLAG_INFO info{};
    ASSERT_EQ(tport_flag_info(&info), 0);
    EXPECT_EQ(info.layout, sorted_ ? TPORT_FLAG_SORTED : TPORT_FLAG_COUNTED);
    EXPECT_EQ(tport_flag_problem(), nullptr);
    tport_detach(&ring_);
    EXPECT_EQ(Flag(), before);

    pid_t module = Ours({KV_MODULE, "kvmodule.d"}, "kvmodule");
    ASSERT_TRUE(kvtest::Until(20, [&] { return Lists(Flag(), sorted_, module); }))
        << ReadFile(logs_.path() + "/kvmodule.err");
    kill(module, SIGTERM);
    int status = -1;
    ASSERT_TRUE(Reap(module, &status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Flag(), before);
}

// A real module that ran before this process still ends itself on the stop
// request that Earthworm's restart makes, and is started again.
TEST_P(RealEarthworm, AModuleStartedBeforeUsEndsOnItsStopRequest) {
    ASSERT_EQ(tport_attach(&ring_, keys_[0]), 0) << tport_error();
    pid_t module = Ours({KV_MODULE, "kvmodule.d"}, "kvmodule");
    ASSERT_TRUE(kvtest::Until(20, [&] { return Lists(Flag(), sorted_, module); }));
    // Earthworm 7.10 never names the id in the first slot of its list (it
    // would have to move it to where it already is): that module is left to
    // SIGTERM with or without us, so the other one is restarted.
    pid_t* target = !sorted_ && Flag()[3] == gaplist_ ? &maketrace_ : &gaplist_;
    const pid_t old = *target;
    kvtest::Result r = Earthworm("restart", {std::to_string(old)});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(kvtest::Until(40, [&] {
        Modules();
        return *target != old && Lists(Flag(), sorted_, *target);
    })) << Output("startstop");
    EXPECT_EQ(Output("startstop").find("did not self-terminate"), std::string::npos)
        << Output("startstop");
    Words now = Flag();
    if (sorted_) {
        EXPECT_FALSE(Lists(now, sorted_, old));  // 7.10 entered it twice, takes it out once
    }
    EXPECT_TRUE(Lists(now, sorted_, static_cast<std::int32_t>(getpid())));
    EXPECT_TRUE(Lists(now, sorted_, module));
}

// At pau every real process ends of itself with status 0: the start-up program,
// its modules, and real programs of the test's own that attached before this
// process did; and so does ours.
TEST_P(RealEarthworm, PauEndsEveryProcessCleanly) {
    pid_t sniff = Ours({bin_ + "/sniffring", "WAVE_RING"}, "sniffring");
    pid_t gaplist = Ours({bin_ + "/gaplist", "gaplist.d"}, "gaplist");
    ASSERT_TRUE(kvtest::Until(20, [&] {
        Words w = Flag();
        return Lists(w, sorted_, sniff) && Lists(w, sorted_, gaplist);
    })) << ReadFile(logs_.path() + "/gaplist.out");
    ASSERT_EQ(tport_attach(&ring_, keys_[0]), 0) << tport_error();
    pid_t module = Ours({KV_MODULE, "kvmodule.d"}, "kvmodule");
    ASSERT_TRUE(kvtest::Until(20, [&] { return Lists(Flag(), sorted_, module); }));

    kvtest::Result r = Earthworm("pau");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(tport_getflag(&ring_), TERMINATE);
    tport_detach(&ring_);
    int status = -1;
    for (auto [pid, name] : {std::pair{sniff, "sniffring"}, std::pair{gaplist, "gaplist"},
                             std::pair{module, "kvmodule"}}) {
        ASSERT_TRUE(Reap(pid, &status)) << name;
        EXPECT_EQ(status, 0) << name << ": " << ReadFile(logs_.path() + "/" + name + ".out");
    }
    ASSERT_TRUE(Reap(startstop_, &status, 60)) << Output("startstop");
    startstop_ = 0;
    EXPECT_EQ(status, 0);
    std::string out = Output("startstop");
    EXPECT_EQ(out.find("SIGTERM"), std::string::npos) << out;
    EXPECT_EQ(out.find("SIGKILL"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Flavours, RealEarthworm,
                         ::testing::Values(Flavour{"v7_10", false}, Flavour{"fork", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
