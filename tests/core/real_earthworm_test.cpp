// Korvane beside a real Earthworm installation: the start-up program, its
// operator commands (status, restart, pau), sniffring and real modules, built
// at test time from the peer sources, in both flag-ring layouts in use. The
// test itself never attaches a ring: it watches through sniffring and reads
// the flag ring read-only, so that only Korvane can change what it finds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/ptrace.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LiveInstallation.h"
#include "Process.h"
#include "ew_support.h"

namespace {

namespace fs = std::filesystem;

using korvane::testing::KorvaneLogLines;
using korvane::testing::SendLatest;
using korvane::testing::ServerPort;
using livetest::ReadText;
using livetest::Spawn;
using livetest::Until;
using livetest::WaitFor;

constexpr int kModStartstop = 1;
constexpr int kModKorvane = 2;
constexpr int kModStatus = 3;  // Earthworm's status command
constexpr int kModGaplist = 4;
constexpr int kModGaplist2 = 5;
constexpr int kModMaketrace = 6;
constexpr int kHeartbeat = 3;
constexpr int kRestart = 107;

// What sniffring printed: each message's logo and, for a text message, its text.
struct Sniffed {
    int mod = 0;
    int type = 0;
    std::string text;
};

std::vector<Sniffed> Sniff(const fs::path& out) {
    std::vector<Sniffed> messages;
    static const std::regex received(
        R"(Received <inst: *\d+> <mod: *(\d+)> <type: *(\d+)> <seq: *\d+> <Length: *\d+>)");
    std::istringstream in(ReadText(out.string()));
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, m, received)) {
            messages.push_back({std::stoi(m[1]), std::stoi(m[2]), ""});
        } else if (!messages.empty() && messages.back().text.empty()) {
            messages.back().text = line;
        }
    }
    return messages;
}

// The process ids a module beat with, in order.
std::vector<int> BeatPids(const std::vector<Sniffed>& messages, int mod) {
    std::vector<int> pids;
    for (const Sniffed& s : messages) {
        int time = 0, pid = 0;
        if (s.mod == mod && s.type == kHeartbeat &&
            std::sscanf(s.text.c_str(), "%d %d", &time, &pid) == 2 &&
            (pids.empty() || pids.back() != pid)) {
            pids.push_back(pid);
        }
    }
    return pids;
}

// One row of the status command's table: program, pid, state, argument.
struct StatusRow {
    std::string program;
    int pid = 0;
    std::string state;
    std::string argument;
};

// The status command's table, by argument (each module's input file).
std::map<std::string, StatusRow> StatusTable(const std::string& out) {
    std::map<std::string, StatusRow> rows;
    std::istringstream in(out);
    bool table = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find("-------   ------") != std::string::npos) {
            table = true;
            continue;
        }
        std::istringstream fields(line);
        std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
        if (!table || f.size() < 4 || f[1].find_first_not_of("0123456789") != std::string::npos) {
            table = table && !f.empty();
            continue;
        }
        rows[f.back()] = {f[0], std::stoi(f[1]), f[2], f.back()};
    }
    return rows;
}

// The flag ring as words after the segment header, read-only.
std::vector<int> FlagWords(long key) {
    std::vector<int> words;
    const int id = shmget(static_cast<key_t>(key), 0, 0);
    if (id < 0) {
        return words;
    }
    void* at = shmat(id, nullptr, SHM_RDONLY);
    if (at == reinterpret_cast<void*>(-1)) {
        return words;
    }
    constexpr size_t kHeader = 40;  // the segment header of every Earthworm ring
    constexpr int kWords = 2 + 255;
    words.resize(kWords);
    std::memcpy(words.data(), static_cast<const char*>(at) + kHeader, kWords * sizeof(int));
    shmdt(at);
    return words;
}

// The two layouts in use. v7.10: {nPidsToDie, nPids, pid[]}; the fork:
// {npid, base (the start-up program's pid), pid[] sorted, dying ones negated}.
struct FlagRing {
    int first = 0;   // nPidsToDie, or npid
    int second = 0;  // nPids, or base
    std::vector<int> pids;
    std::string words;  // as read, for the log
};

// The words shown cover at least `shown` pids, so that a count that was
// damaged does not hide the entries behind it.
FlagRing ReadFlagRing(long key, bool fork, int shown = 0) {
    FlagRing ring;
    std::vector<int> w = FlagWords(key);
    if (w.size() < 2) {
        return ring;
    }
    ring.first = w[0];
    ring.second = w[1];
    const int n = fork ? w[0] : w[1];
    for (int i = 0; i < std::min(std::max(n, 0), 255); ++i) {
        ring.pids.push_back(w[2 + i]);
    }
    for (int i = 0; i < 2 + std::max(static_cast<int>(ring.pids.size()), shown); ++i) {
        ring.words += (i ? " " : "") + std::to_string(w[i]);
    }
    return ring;
}

// Follows processes that are not the test's children (the start-up
// program's modules) until they end, to learn how they end: traced from the
// moment they are seized, each one's exit status is read at its exit stop
// and the tracing then let go, so the start-up program reaps it as usual.
class ExitWatch {
  public:
    bool Seize(pid_t pid) {
        if (pid <= 0 || ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACEEXIT) != 0) {
            return false;
        }
        open_[pid] = true;
        return true;
    }
    // Handles what the traced processes did since the last call; true once
    // every one has ended.
    bool Poll() {
        for (auto& [pid, open] : open_) {
            int status = 0;
            while (open && waitpid(pid, &status, WNOHANG | __WALL) == pid) {
                if (WIFEXITED(status) || WIFSIGNALED(status)) {
                    if (!exits_.count(pid)) {
                        exits_[pid] =
                            WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                    }
                    open = false;
                } else if (WIFSTOPPED(status) &&
                           status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
                    unsigned long code = 0;
                    ptrace(PTRACE_GETEVENTMSG, pid, nullptr, &code);
                    const int c = static_cast<int>(code);
                    exits_[pid] = WIFEXITED(c) ? WEXITSTATUS(c) : 128 + WTERMSIG(c);
                    ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
                    open = false;
                } else if (WIFSTOPPED(status)) {
                    // A signal on its way (the start-up program's SIGTERM): delivered.
                    const int sig = status >> 16 == PTRACE_EVENT_STOP ? 0 : WSTOPSIG(status);
                    ptrace(PTRACE_CONT, pid, nullptr, sig);
                }
            }
        }
        return std::none_of(open_.begin(), open_.end(), [](const auto& p) { return p.second; });
    }
    // How each one ended: its exit status, or 128 + the signal.
    const std::map<pid_t, int>& Exits() const { return exits_; }

  private:
    std::map<pid_t, bool> open_;
    std::map<pid_t, int> exits_;
};

class RealEarthwormTest : public testing::TestWithParam<const char*> {
  protected:
    bool Fork() const { return std::string(GetParam()) == "fork"; }

    void SetUp() override {
        if (!kvtest::HaveRealEarthworm()) {
            GTEST_SKIP() << "no real Earthworm sources at " << EW_REAL_DIR
                         << " (../shared is absent): nothing to test against";
        }
        dir_ = fs::temp_directory_path() / ("korvane-real-earthworm-" + std::string(GetParam()) +
                                            "-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "log");
        fs::create_directories(dir_ / "params");
        std::string why;
        const fs::path out = kvtest::RealEarthworm(GetParam(), Fork(), &why);
        ASSERT_FALSE(out.empty()) << why;
        bin_ = out / "bin";

        keys_ = std::make_unique<kvtest::EwKeys>(3);
        WriteInstallation(out / "environment");
        livetest::UseInstallation({"manager/app"}, "realearthworm", (dir_ / "params").string(),
                                  (dir_ / "log").string());
        setenv("PATH", (bin_.string() + ":" + std::getenv("PATH")).c_str(), 1);
        setenv("KV_RING_FORMAT", "earthworm", 1);
        setenv("EW_INSTALLATION", "INST_MENLO", 1);
        // The start-up program asks on its standard input; there is nobody.
        std::freopen("/dev/null", "r", stdin);
    }

    void TearDown() override {
        for (pid_t* pid : {&korvane_, &sniffWave_, &sniffPick_, &startstop_}) {
            livetest::Stop(*pid);
        }
        keys_.reset();
        if (!dir_.empty() && std::getenv("KV_KEEP_TEST_FILES") == nullptr) {
            fs::remove_all(dir_);
        }
    }

    // The installation: Earthworm's own name files with the test's ring keys
    // and the lines an installation that runs Korvane adds, a startstop file
    // like the sample's, two gaplists and a maketrace beating on two rings.
    void WriteInstallation(const fs::path& environment) {
        const fs::path params = dir_ / "params";
        std::string names = ReadText((environment / "earthworm.d").string());
        const std::map<std::string, long> keys = {{"WAVE_RING", (*keys_)[0]},
                                                  {"FLAG_RING", keys_->flag()},
                                                  {"NAMED_EVENT_RING", (*keys_)[2]}};
        for (const auto& [ring, key] : keys) {
            names = std::regex_replace(names, std::regex("(\n *Ring +" + ring + " +)[0-9]+"),
                                       "$01" + std::to_string(key));
        }
        names += " Ring   PICK_RING " + std::to_string((*keys_)[1]) + "\n" +
                 " Module MOD_KORVANE " + std::to_string(kModKorvane) + "\n" +
                 " Message TYPE_KVSTATUS 150\n" + " Module MOD_STATUS " +
                 std::to_string(kModStatus) + "\n" + " Module MOD_GAPLIST " +
                 std::to_string(kModGaplist) + "\n" + " Module MOD_GAPLIST2 " +
                 std::to_string(kModGaplist2) + "\n" + " Module MOD_MAKETRACE " +
                 std::to_string(kModMaketrace) + "\n";
        std::ofstream(params / "earthworm.d") << names;
        fs::copy_file(environment / "earthworm_global.d", params / "earthworm_global.d");
        // KillDelay: how long the start-up program waits for a module to end on
        // its stop request, again after SIGTERM, and at pau before it signals
        // what still runs. The hung module waits out the first two; gaplist
        // looks for its request every 0.2 s, and at pau every module here ends
        // within a second of the terminate flag.
        std::ofstream(params / "startstop_unix.d") << R"( nRing               2
 Ring   WAVE_RING 1024
 Ring   PICK_RING 1024
 MyModuleId    MOD_STARTSTOP
 HeartbeatInt  2
 MyClassName   OTHER
 MyPriority     0
 LogFile        1
 KillDelay      2
 HardKillDelay  2
 Process          "maketrace maketrace.d"
 Class/Priority    OTHER 0
 Process          "gaplist gaplist.d"
 Class/Priority    OTHER 0
 Process          "gaplist gaplist2.d"
 Class/Priority    OTHER 0
)";
        std::ofstream(params / "maketrace.d") << R"(ModuleId MOD_MAKETRACE
OutRing WAVE_RING
HeartbeatInt 2
ChanRate 100.0
ChanMsgSize 100
nChan 2
)";
        for (const auto& [file, ring, mod] :
             {std::tuple{"gaplist.d", "WAVE_RING", "MOD_GAPLIST"},
              std::tuple{"gaplist2.d", "PICK_RING", "MOD_GAPLIST2"}}) {
            std::ofstream(params / file)
                << "InRing " << ring << "\nMyModuleId " << mod << "\nHeartbeatInt 2\n"
                << "MinGapToLog 4.0\nTablePrintInterval 3600\nReportDeadChan 10.0\n"
                << "GetLogo INST_WILDCARD MOD_WILDCARD TYPE_TRACEBUF2\n"
                << "Label Test\nScnl MKT CH0 EW --\n";
        }
        // The hung maketrace is found after its interval plus its floor, 14 s:
        // longer than its restart takes (KillDelay + 1 s twice, then the first
        // beat of the new one), lest Korvane report that it did not come back.
        // The others keep a floor of 20 s (22 s of silence) that no busy machine
        // makes them miss.
        std::ofstream(params / "qzKorvane.ini") << R"([Korvane]
EmailRecipient=ops@example.org
PriorityEmailRecipient=oncall@example.org
StartStopIniFile=startstop_unix.d
MonitorHeartbeats=True
MyIdentity="Real Earthworm"
StatusRing=PICK_RING
AllowanceFloorSeconds=20
AllowanceFloorSeconds.MOD_MAKETRACE=12

[RingControl]
ModuleName=MOD_KORVANE
HeartbeatRing=PICK_RING
HeartbeatInterval=30

[IpServer]
Port=0
BindAddress=127.0.0.1
AllowedClients=127.0.0.1

[Metrics]
Enabled=False
)";
    }

    std::string StartstopOut() const { return ReadText((dir_ / "startstop.out").string()); }

    // The start-up program, and sniffring on the first ring once the rings exist.
    void StartInstallation() {
        startstop_ = Spawn({"startstop", "startstop_unix.d"}, (dir_ / "startstop.out").string());
        ASSERT_TRUE(Until(30, [&] {
            return shmget(static_cast<key_t>((*keys_)[0]), 0, 0) >= 0 &&
                   shmget(static_cast<key_t>((*keys_)[1]), 0, 0) >= 0;
        })) << StartstopOut();
        sniffWave_ = Spawn({"sniffring", "WAVE_RING"}, (dir_ / "wave.out").string());
    }

    // Replaces `from` by `to` in Korvane's settings file.
    void EditSettings(const std::string& from, const std::string& to) {
        const fs::path file = dir_ / "params" / "qzKorvane.ini";
        std::string text = ReadText(file.string());
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        std::ofstream(file) << text;
    }

    // Earthworm's status command: its table, by argument.
    std::map<std::string, StatusRow> Status() {
        kvtest::Result status = kvtest::Run({(bin_ / "status").string()}, "", 30);
        return StatusTable(status.out);
    }

    std::vector<std::string> KorvaneLog() const { return KorvaneLogLines(dir_ / "log"); }

    fs::path dir_;
    fs::path bin_;
    std::unique_ptr<kvtest::EwKeys> keys_;
    pid_t startstop_ = -1;
    pid_t sniffWave_ = -1;
    pid_t sniffPick_ = -1;
    pid_t korvane_ = -1;
};

// Lines for whoever reads the test's output, written at once: a child
// started later would otherwise write what is buffered a second time.
template <typename... Args>
void Say(const char* format, Args... args) {
    if constexpr (sizeof...(Args) == 0) {
        std::fputs(format, stdout);
    } else {
        std::printf(format, args...);
    }
    std::fflush(stdout);
}

size_t Count(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(text) != std::string::npos;
    }));
}

TEST_P(RealEarthwormTest, SupervisesTheInstallationAndDoesItNoHarm) {
    const bool fork = Fork();
    Say("Flavour: %s\n", GetParam());
    // Each process is entered once for every ring it attaches.
    auto distinct = [&] {
        const std::vector<int> pids = ReadFlagRing(keys_->flag(), fork).pids;
        return std::set<int>(pids.begin(), pids.end()).size();
    };
    startstop_ = Spawn({"startstop", "startstop_unix.d"}, (dir_ / "startstop.out").string());
    // The rings and the flag ring exist once the modules run.
    ASSERT_TRUE(Until(30, [&] {
        return shmget(static_cast<key_t>((*keys_)[1]), 0, 0) >= 0 && distinct() >= 3;
    })) << StartstopOut();
    sniffWave_ = Spawn({"sniffring", "WAVE_RING"}, (dir_ / "wave.out").string());
    sniffPick_ = Spawn({"sniffring", "PICK_RING"}, (dir_ / "pick.out").string());
    ASSERT_TRUE(Until(30, [&] { return distinct() == 5; }))
        << ReadFlagRing(keys_->flag(), fork).words;

    // Every module beats, under the pid the status command shows.
    std::map<int, std::string> files = {
        {kModMaketrace, "maketrace.d"}, {kModGaplist, "gaplist.d"}, {kModGaplist2, "gaplist2.d"}};
    ASSERT_TRUE(Until(30, [&] {
        std::vector<Sniffed> wave = Sniff(dir_ / "wave.out"), pick = Sniff(dir_ / "pick.out");
        return !BeatPids(wave, kModMaketrace).empty() && !BeatPids(wave, kModGaplist).empty() &&
               !BeatPids(pick, kModGaplist2).empty() &&
               std::any_of(wave.begin(), wave.end(), [](const Sniffed& s) {
                   return s.mod == kModStartstop && s.type == kHeartbeat;  // a time, no pid
               });
    }));
    std::map<std::string, StatusRow> before = Status();
    ASSERT_EQ(before.size(), 4u) << "the start-up program and three modules";
    ASSERT_EQ(before["startstop_unix.d"].program, "startstop");
    const std::vector<Sniffed> wave0 = Sniff(dir_ / "wave.out"), pick0 = Sniff(dir_ / "pick.out");
    EXPECT_EQ(BeatPids(wave0, kModMaketrace).back(), before["maketrace.d"].pid);
    EXPECT_EQ(BeatPids(wave0, kModGaplist).back(), before["gaplist.d"].pid);
    EXPECT_EQ(BeatPids(pick0, kModGaplist2).back(), before["gaplist2.d"].pid);

    const FlagRing flagBefore = ReadFlagRing(keys_->flag(), fork);
    korvane_ = Spawn({"korvane", "--headless", "qzKorvane.ini"}, (dir_ / "korvane.out").string());
    ASSERT_TRUE(Until(60, [&] { return ServerPort(KorvaneLog()) != 0; }))
        << ReadText((dir_ / "korvane.out").string());
    const int port = ServerPort(KorvaneLog());

    // Every module credited: SENDLATEST lists what the status command lists.
    std::string answer;
    auto credited = [&] {
        answer = SendLatest(port);
        return answer.find("Stopped=") == std::string::npos &&
               answer.find("Executing=") != std::string::npos;
    };
    ASSERT_TRUE(Until(60, credited)) << answer;
    std::set<std::string> listed, shown;
    for (const auto& [file, row] : before) {
        listed.insert(row.program + " " + file);
    }
    std::smatch m;
    for (std::string rest = answer;
         std::regex_search(rest, m, std::regex("\rExecuting=([^\r]*)\r"));) {
        shown.insert(m[1]);
        rest = "\r" + m.suffix().str();
    }
    EXPECT_EQ(shown, listed) << answer;

    // Korvane entered itself in the flag ring and changed nothing else.
    const FlagRing flagAfter =
        ReadFlagRing(keys_->flag(), fork, static_cast<int>(flagBefore.pids.size()) + 2);
    Say("Flag ring words before Korvane attached: %s\n", flagBefore.words.c_str());
    Say("Flag ring words after Korvane attached:  %s\n", flagAfter.words.c_str());
    // Korvane's entries are the only ones added; nothing else moved (v7.10)
    // or the list is still the sorted one of before with Korvane's (fork).
    std::vector<int> others;
    for (int pid : flagAfter.pids) {
        if (pid != korvane_) {
            others.push_back(pid);
        }
    }
    EXPECT_GT(flagAfter.pids.size(), others.size()) << "Korvane is not in the flag ring";
    EXPECT_EQ(others, flagBefore.pids);
    if (fork) {
        EXPECT_EQ(flagAfter.second, flagBefore.second) << "the start-up program's pid";
        EXPECT_TRUE(std::is_sorted(flagAfter.pids.begin(), flagAfter.pids.end(), [](int a, int b) {
            return std::abs(a) > std::abs(b);
        })) << "the fork keeps its pids by falling size";
    } else {
        EXPECT_EQ(flagAfter.first, flagBefore.first) << "the pids told to die";
        EXPECT_TRUE(
            std::equal(flagBefore.pids.begin(), flagBefore.pids.end(), flagAfter.pids.begin()))
            << "Korvane's entries come after the others";
    }

    // The maketrace hangs; Korvane asks once for its restart, the start-up
    // program kills it and starts it again; the others go on as they were.
    const int hung = before["maketrace.d"].pid;
    ASSERT_EQ(kill(hung, SIGSTOP), 0);
    std::vector<Sniffed> requests;
    // Its allowance is 14 s; the limit only ends a run in which no request comes.
    ASSERT_TRUE(Until(60, [&] {
        requests.clear();
        for (const Sniffed& s : Sniff(dir_ / "wave.out")) {
            if (s.type == kRestart) {
                requests.push_back(s);
            }
        }
        return !requests.empty();
    }));
    EXPECT_EQ(requests[0].mod, kModKorvane);
    EXPECT_EQ(requests[0].text, std::to_string(hung));
    std::map<std::string, StatusRow> after;
    ASSERT_TRUE(Until(60, [&] {
        after = Status();
        return after["maketrace.d"].pid != hung && after["maketrace.d"].state == "Alive" &&
               !BeatPids(Sniff(dir_ / "wave.out"), kModMaketrace).empty() &&
               BeatPids(Sniff(dir_ / "wave.out"), kModMaketrace).back() == after["maketrace.d"].pid;
    })) << StartstopOut();
    EXPECT_EQ(after["gaplist.d"].pid, before["gaplist.d"].pid);
    EXPECT_EQ(after["gaplist2.d"].pid, before["gaplist2.d"].pid);
    EXPECT_EQ(after["startstop_unix.d"].pid, before["startstop_unix.d"].pid);
    // Credited again, and asked for no second time.
    ASSERT_TRUE(Until(30, credited)) << answer;
    size_t korvaneRequests = 0;
    for (const Sniffed& s : Sniff(dir_ / "wave.out")) {
        korvaneRequests += s.type == kRestart && s.mod == kModKorvane;
    }
    EXPECT_EQ(korvaneRequests, 1u);
    EXPECT_EQ(Count(KorvaneLog(), "\t07002\tSending restart command for maketrace maketrace.d"),
              1u);
    // Besides the request, only the confirmation that the module is back.
    EXPECT_EQ(Count(KorvaneLog(), "\t07002\tmaketrace maketrace.d is back with pid "), 1u);
    EXPECT_EQ(Count(KorvaneLog(), "\t07002\t"), 2u);

    // Earthworm's own restart of a module that ran before Korvane: it sees
    // its stop request in the flag ring and ends itself.
    const int running = before["gaplist2.d"].pid;
    kvtest::Result restart = kvtest::Run({(bin_ / "restart").string(), std::to_string(running)});
    ASSERT_EQ(restart.status, 0) << restart.err;
    ASSERT_TRUE(Until(60, [&] {
        after = Status();
        return after["gaplist2.d"].pid != running && after["gaplist2.d"].state == "Alive";
    })) << StartstopOut();
    Say("The start-up program on the two restarts:\n");
    std::istringstream startstopLines(StartstopOut());
    for (std::string line; std::getline(startstopLines, line);) {
        if (line.find("restart") != std::string::npos ||
            line.find("terminat") != std::string::npos || line.find("kill") != std::string::npos) {
            Say("  %s\n", line.c_str());
        }
    }
    const bool missed = StartstopOut().find("(pid=" + std::to_string(running) +
                                            ") did not self-terminate") != std::string::npos;
    Say("gaplist gaplist2.d (pid %d, running since before Korvane started), restarted by "
        "Earthworm's restart: %s\n",
        running,
        missed ? "missed its stop request and was terminated" : "ended itself on its stop request");
    EXPECT_FALSE(missed) << "the module that ran before Korvane missed its stop request";
    EXPECT_NE(StartstopOut().find("(pid=" + std::to_string(hung) + ") did not respond to SIGTERM"),
              std::string::npos)
        << StartstopOut();

    // pau ends everything, Korvane included, and every real process exits 0.
    ExitWatch modules;
    // The modules as the status command listed them once gaplist2 was back.
    const std::map<std::string, StatusRow>& last = after;
    bool traced = true;
    for (const char* file : {"maketrace.d", "gaplist.d", "gaplist2.d"}) {
        traced = modules.Seize(last.at(file).pid) && traced;
    }
    kvtest::Result pau = kvtest::Run({(bin_ / "pau").string()});
    std::map<std::string, int> exits;
    exits["pau"] = pau.status;
    for (auto& [module, process] :
         std::map<std::string, pid_t*>{{"korvane", &korvane_},
                                       {"sniffring WAVE_RING", &sniffWave_},
                                       {"sniffring PICK_RING", &sniffPick_},
                                       {"startstop", &startstop_}}) {
        const std::string& name = module;
        pid_t* pid = process;
        // One that does not end is listed with -1 and stopped at the end.
        exits[name] = -1;
        EXPECT_TRUE(Until(60,
                          [&] {
                              modules.Poll();
                              const int status = WaitFor(*pid, 0);
                              if (status != -1) {
                                  exits[name] = status;
                                  *pid = -1;
                              }
                              return status != -1;
                          }))
            << name << " did not end";
    }
    EXPECT_TRUE(Until(10, [&] { return modules.Poll(); }));
    for (const auto& [pid, status] : modules.Exits()) {
        for (const auto& [file, row] : last) {
            if (row.pid == pid) {
                exits[row.program + " " + file + " (pid " + std::to_string(pid) + ")"] = status;
            }
        }
    }
    Say("Exit statuses at pau:\n");
    for (const auto& [name, status] : exits) {
        Say("  %-40s %d\n", name.c_str(), status);
        EXPECT_EQ(status, 0) << name;
    }
    if (traced) {
        EXPECT_EQ(modules.Exits().size(), 3u);
    } else {
        Say("(the modules could not be traced here: their exit statuses are not known)\n");
    }
    std::vector<std::string> log = KorvaneLog();
    Say("Korvane's log:\n");
    for (const std::string& line : log) {
        Say("  %s\n", line.c_str());
    }
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("\t07001\tProgram terminating"), std::string::npos) << log.back();
}

// Seconds of the day of a log line's time stamp ("20270103 16:02:11\t..."), -1 without one.
int LogSecond(const std::string& line) {
    int h = 0, m = 0, sec = 0;
    const size_t blank = line.find(' ');
    if (blank == std::string::npos ||
        std::sscanf(line.c_str() + blank + 1, "%d:%d:%d", &h, &m, &sec) != 3) {
        return -1;
    }
    return h * 3600 + m * 60 + sec;
}

// Modules that Korvane never heard beat: one hung and one killed around Korvane's own end
// (SIGKILL), and one whose input file makes it exit before its first heartbeat. The Korvane
// started next learns their process ids from the start-up program, asks once for each restart
// within one allowance of its watch, and they come back.
TEST_P(RealEarthwormTest, ModulesHungOrDeadAroundKorvanesRestartAreRestarted) {
    const fs::path params = dir_ / "params";
    std::ofstream(params / "earthworm.d", std::ios::app) << " Module MOD_BROKEN 7\n";
    // gaplist without its ring: it ends at once, every time it is started.
    std::ofstream(params / "broken.d") << "MyModuleId MOD_BROKEN\nHeartbeatInt 2\n";
    std::ofstream(params / "startstop_unix.d", std::ios::app)
        << " Process          \"gaplist broken.d\"\n Class/Priority    OTHER 0\n";
    EditSettings("AllowanceFloorSeconds=20\n",
                 "AllowanceFloorSeconds=20\nAllowanceFloorSeconds.MOD_BROKEN=12\n");
    StartInstallation();
    std::map<std::string, StatusRow> before;
    ASSERT_TRUE(Until(60, [&] {
        before = Status();
        return before.size() == 5 && before["maketrace.d"].state == "Alive" &&
               before["gaplist2.d"].state == "Alive" &&
               !BeatPids(Sniff(dir_ / "wave.out"), kModMaketrace).empty();
    })) << StartstopOut();

    korvane_ = Spawn({"korvane", "--headless", "qzKorvane.ini"}, (dir_ / "korvane.out").string());
    ASSERT_TRUE(Until(60, [&] { return ServerPort(KorvaneLog()) != 0; }));
    ASSERT_EQ(kill(korvane_, SIGKILL), 0);
    ASSERT_NE(WaitFor(korvane_, 30), -1);
    korvane_ = -1;
    const int hung = before["maketrace.d"].pid, killed = before["gaplist2.d"].pid;
    ASSERT_EQ(kill(hung, SIGSTOP), 0);
    ASSERT_EQ(kill(killed, SIGKILL), 0);
    const size_t firstRun = KorvaneLog().size();
    korvane_ = Spawn({"korvane", "--headless", "qzKorvane.ini"}, (dir_ / "korvane2.out").string());

    // Each gets its request, for its process, and is back under a new one.
    auto requestsFor = [&](int pid) {
        size_t n = 0;
        for (const Sniffed& s : Sniff(dir_ / "wave.out")) {
            n += s.type == kRestart && s.mod == kModKorvane && s.text == std::to_string(pid);
        }
        return n;
    };
    std::map<std::string, StatusRow> after;
    ASSERT_TRUE(Until(120, [&] {
        after = Status();
        const std::vector<Sniffed> wave = Sniff(dir_ / "wave.out");
        const std::vector<int> beats = BeatPids(wave, kModMaketrace);
        return after["maketrace.d"].pid != hung && after["maketrace.d"].state == "Alive" &&
               after["gaplist2.d"].pid != killed && after["gaplist2.d"].state == "Alive" &&
               !beats.empty() && beats.back() == after["maketrace.d"].pid;
    })) << StartstopOut();
    EXPECT_EQ(requestsFor(hung), 1u);
    EXPECT_EQ(requestsFor(killed), 1u);
    EXPECT_EQ(after["gaplist.d"].pid, before["gaplist.d"].pid) << "left alone";

    // The module that never beats is asked for again for each process it is started as.
    const int brokenFirst = before["broken.d"].pid;
    ASSERT_TRUE(Until(90, [&] {
        return requestsFor(brokenFirst) >= 1 && Status()["broken.d"].pid != brokenFirst &&
               requestsFor(Status()["broken.d"].pid) >= 1;
    })) << StartstopOut();

    // Within one allowance of the watch's start (14 s and 22 s), as the log stamps say.
    std::vector<std::string> log = KorvaneLog();
    log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(firstRun));
    int watch = -1;
    std::map<std::string, int> asked;
    for (const std::string& line : log) {
        if (watch < 0 && line.find("\tForm loading") != std::string::npos) {
            watch = LogSecond(line);
        }
        for (const char* name :
             {"maketrace maketrace.d", "gaplist gaplist2.d", "gaplist broken.d"}) {
            if (line.find(std::string("\t07002\tSending restart command for ") + name) !=
                    std::string::npos &&
                !asked.count(name)) {
                asked[name] = LogSecond(line);
            }
        }
    }
    ASSERT_GE(watch, 0);
    for (const auto& [name, allowance] : std::map<std::string, int>{
             {"maketrace maketrace.d", 14}, {"gaplist gaplist2.d", 22}, {"gaplist broken.d", 14}}) {
        ASSERT_TRUE(asked.count(name)) << name;
        const int after_s = (asked[name] - watch + 86400) % 86400;
        Say("%s: restart requested %d s after the watch began (allowance %d s)\n", name.c_str(),
            after_s, allowance);
        // The request follows the allowance at the next one-second check; stamps are whole
        // seconds, and the loading's own second is in it.
        EXPECT_LE(after_s, allowance + 3) << name;
    }
    EXPECT_EQ(Count(log, "no processid"), 0u);
    // Only the module that can never beat is said not to have come back.
    EXPECT_EQ(Count(log, "maketrace maketrace.d did not come back"), 0u);
    EXPECT_EQ(Count(log, "gaplist gaplist2.d did not come back"), 0u);
}

// Eight modules hung at once: the start-up program stops and starts them one after another.
// All eight come back; none is said not to have come back, and none is asked for twice.
TEST_P(RealEarthwormTest, EightModulesHungAtOnceAllComeBack) {
    const fs::path params = dir_ / "params";
    std::ofstream names(params / "earthworm.d", std::ios::app);
    std::ofstream startstop(params / "startstop_unix.d", std::ios::app);
    for (int i = 1; i <= 6; ++i) {
        const std::string file = "gap" + std::to_string(i) + ".d";
        names << " Module MOD_GAP" << i << " " << 10 + i << "\n";
        std::ofstream(params / file)
            << "InRing PICK_RING\nMyModuleId MOD_GAP" << i << "\nHeartbeatInt 2\n"
            << "MinGapToLog 4.0\nTablePrintInterval 3600\nReportDeadChan 10.0\n"
            << "GetLogo INST_WILDCARD MOD_WILDCARD TYPE_TRACEBUF2\nLabel Test\nScnl MKT CH0 EW "
               "--\n";
        startstop << " Process          \"gaplist " << file << "\"\n Class/Priority    OTHER 0\n";
    }
    names.close();
    startstop.close();
    EditSettings("AllowanceFloorSeconds=20\n", "AllowanceFloorSeconds=12\n");
    StartInstallation();
    std::map<std::string, StatusRow> before;
    auto allAlive = [&](std::map<std::string, StatusRow>& table) {
        table = Status();
        return table.size() == 10 && std::all_of(table.begin(), table.end(), [](const auto& row) {
                   return row.second.state == "Alive";
               });
    };
    ASSERT_TRUE(Until(60, [&] { return allAlive(before); })) << StartstopOut();
    korvane_ = Spawn({"korvane", "--headless", "qzKorvane.ini"}, (dir_ / "korvane.out").string());
    ASSERT_TRUE(Until(60, [&] { return ServerPort(KorvaneLog()) != 0; }));
    const int port = ServerPort(KorvaneLog());
    std::string answer;
    ASSERT_TRUE(Until(60, [&] {
        answer = SendLatest(port);
        return answer.find("Stopped=") == std::string::npos;
    })) << answer;

    std::set<int> hung;
    for (const auto& [file, row] : before) {
        if (file != "startstop_unix.d" && file != "gaplist.d") {
            hung.insert(row.pid);
            ASSERT_EQ(kill(row.pid, SIGSTOP), 0);
        }
    }
    ASSERT_EQ(hung.size(), 8u);
    std::map<std::string, StatusRow> after;
    ASSERT_TRUE(Until(180,
                      [&] {
                          if (!allAlive(after)) {
                              return false;
                          }
                          for (const auto& [file, row] : after) {
                              if (hung.count(before[file].pid) && row.pid == before[file].pid) {
                                  return false;
                              }
                          }
                          answer = SendLatest(port);
                          return answer.find("Stopped=") == std::string::npos;
                      }))
        << StartstopOut() << answer;
    std::map<std::string, int> requests;
    for (const Sniffed& s : Sniff(dir_ / "wave.out")) {
        if (s.type == kRestart && s.mod == kModKorvane) {
            ++requests[s.text];
        }
    }
    EXPECT_EQ(requests.size(), 8u);
    for (const auto& [pid, n] : requests) {
        EXPECT_TRUE(hung.count(std::stoi(pid))) << pid;
        EXPECT_EQ(n, 1) << "asked twice for " << pid;
    }
    EXPECT_EQ(Count(KorvaneLog(), "did not come back"), 0u);
    EXPECT_EQ(Count(KorvaneLog(), "is back with pid"), 8u);
}

// The entries after `pid` is taken out by the layout's own rules: v7.10's last
// id takes its place, the fork keeps the rest in order.
std::vector<int> Without(std::vector<int> pids, int pid, bool fork) {
    auto at = std::find(pids.begin(), pids.end(), pid);
    if (at == pids.end()) {
        return pids;
    }
    if (fork) {
        pids.erase(at);
    } else {
        *at = pids.back();
        pids.pop_back();
    }
    return pids;
}

// A Korvane ended with SIGKILL never detaches: its id stays in the flag ring until the next
// Korvane of the installation takes it out by that layout's own rules.
TEST_P(RealEarthwormTest, TheNextKorvaneTakesOutTheEntryOfOneKilled) {
    const bool fork = Fork();
    const long flag = keys_->flag();
    auto has = [&](int pid) {
        const std::vector<int> pids = ReadFlagRing(flag, fork).pids;
        return std::find(pids.begin(), pids.end(), pid) != pids.end();
    };
    startstop_ = Spawn({"startstop", "startstop_unix.d"}, (dir_ / "startstop.out").string());
    // Every module entered.
    ASSERT_TRUE(Until(30, [&] {
        const std::vector<int> pids = ReadFlagRing(flag, fork).pids;
        return std::set<int>(pids.begin(), pids.end()).size() >= 3;
    })) << StartstopOut();

    korvane_ = Spawn({"korvane", "--headless", "qzKorvane.ini"}, (dir_ / "korvane.out").string());
    const pid_t killed = korvane_;
    ASSERT_TRUE(Until(60, [&] { return has(killed); })) << StartstopOut();
    const FlagRing withKilled = ReadFlagRing(flag, fork);
    ASSERT_EQ(kill(killed, SIGKILL), 0);
    ASSERT_EQ(WaitFor(killed, 30), 128 + SIGKILL);
    korvane_ = -1;
    // Gone, and still entered; the lock's holder file names it.
    EXPECT_EQ(ReadFlagRing(flag, fork).pids, withKilled.pids);
    const std::string holder = ReadText((dir_ / "params/.qzKorvane.lock").string());
    ASSERT_EQ(std::atoi(holder.c_str()), killed) << holder;

    // The new one takes it out before it enters itself.
    korvane_ = Spawn({"korvane", "--headless", "qzKorvane.ini"}, (dir_ / "korvane2.out").string());
    ASSERT_TRUE(Until(60, [&] { return has(korvane_); })) << StartstopOut();
    const FlagRing after = ReadFlagRing(flag, fork);
    EXPECT_FALSE(has(killed));
    // Nothing else changed: the entries are those of before, the killed one
    // taken out by the layout's rules, with the new Korvane's entered.
    EXPECT_EQ(Without(after.pids, korvane_, fork), Without(withKilled.pids, killed, fork));
    EXPECT_EQ(fork ? after.second : after.first, fork ? withKilled.second : withKilled.first)
        << (fork ? "the base" : "the ids told to end");
    const std::string removed =
        "Removed the entry of a Korvane that ended without detaching, pid " +
        std::to_string(killed) + ", from the flag ring " + std::to_string(flag);
    EXPECT_TRUE(Until(30, [&] { return Count(KorvaneLog(), removed) == 1; }));
    EXPECT_EQ(Count(KorvaneLog(), "ended without detaching"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Flavours, RealEarthwormTest, testing::Values("v7_10", "fork"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

}  // namespace
