// korvane --headless as a service: one per installation, the end signals at any time (also
// during the wait at the start of loading), the configuration problems said at start. Real
// processes on a copy of the demonstration installation; no ring needs to exist.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../support/HeldPort.h"
#include "../support/NotifySocket.h"
#include "../support/Until.h"
#include "check/ConfigReport.h"
#include "foundations/Clock.h"
#include "ringaccess/Messages.h"
#include "transport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kvtest::Until;

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class HeadlessTest : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("korvane-headless-" + std::to_string(getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "log");
        fs::copy(fs::path(std::getenv("KV_SOURCE_DIR")) / "demo/params", dir_ / "params");
        Settings("StatusRing=STATUS_RING");
        const std::string ns = "hl" + std::to_string(getpid());
        setenv("KV_RING_NAMESPACE", ns.c_str(), 1);
        setenv("KV_RING_FORMAT", "own", 1);
        setenv("EW_PARAMS", (dir_ / "params").c_str(), 1);
        setenv("EW_LOG", (dir_ / "log").c_str(), 1);
        setenv("EW_INSTALLATION", "INST_DEMO", 1);
        unsetenv("DISPLAY");
    }

    void TearDown() override {
        for (pid_t pid : started_) {
            if (pid > 0 && Exit(pid, 0) == kRunning) {
                kill(pid, SIGKILL);
                Exit(pid, 10);
            }
        }
        fs::remove_all(dir_);
    }

    // The demonstration's settings (the remote status server on any free port) with this
    // status-ring line.
    void Settings(const std::string& statusRing) {
        const fs::path ini = dir_ / "params/qzKorvane.ini";
        std::string text =
            Read(fs::path(std::getenv("KV_SOURCE_DIR")) / "demo/params/qzKorvane.ini");
        text.replace(text.find("StatusRing=STATUS_RING"), 22, statusRing);
        std::ofstream(ini, std::ios::trunc) << text;
    }

    // korvane with these arguments (--headless alone by default), its standard output and error
    // to one file of its own; each change of the environment sets a variable, or unsets it when
    // its value is null.
    pid_t Start(const std::string& name, std::vector<std::string> args = {"--headless"},
                const std::vector<std::pair<const char*, const char*>>& changes = {}) {
        const std::string output = (dir_ / (name + ".out")).string();
        const std::string korvane =
            std::string(std::getenv("KV_BINARY_DIR")) + "/manager/app/korvane";
        args.insert(args.begin(), korvane);
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test killed on its timeout leaves nothing
            if (std::freopen(output.c_str(), "w", stdout) != nullptr) {
                dup2(fileno(stdout), 2);
            }
            for (const auto& [variable, value] : changes) {
                value != nullptr ? setenv(variable, value, 1) : unsetenv(variable);
            }
            execv(korvane.c_str(), argv.data());
            _exit(127);
        }
        if (pid < 0) {
            ADD_FAILURE() << "fork failed";
            return 0;
        }
        started_.push_back(pid);
        return pid;
    }

    // Replaces the first `from` of the settings file with `to`.
    void ChangeSettings(const std::string& from, const std::string& to) {
        const fs::path ini = dir_ / "params/qzKorvane.ini";
        std::string text = Read(ini);
        ASSERT_NE(text.find(from), std::string::npos) << from;
        text.replace(text.find(from), from.size(), to);
        std::ofstream(ini, std::ios::trunc) << text;
    }

    static std::size_t Count(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++n;
        }
        return n;
    }

    std::string Output(const std::string& name) const { return Read(dir_ / (name + ".out")); }
    std::string Lock() const { return Read(dir_ / "params/.qzKorvane.lock"); }

    // Every log line of the log directory.
    std::string Log() const {
        std::string all;
        std::error_code ec;  // a log folder that went away reads as empty
        for (const auto& entry : fs::directory_iterator(dir_ / "log", ec)) {
            all += Read(entry.path());
        }
        return all;
    }

    static constexpr int kRunning = -1;
    // Waits up to `seconds` for the process to end: its exit status, 128 + the signal that
    // ended it, or kRunning.
    int Exit(pid_t pid, int seconds) {
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                std::erase(started_, pid);
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (Clock::now() >= end) {
                return kRunning;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // The process holds the installation lock (its signal handlers are in place by then).
    bool HoldsLock(pid_t pid) {
        return Until(60, [&] { return Lock() == std::to_string(pid) + "\n"; });
    }

    // The system lists a lock of the process.
    static bool Locks(pid_t pid) {
        return Until(60, [&] {
            std::ifstream locks("/proc/locks");
            for (std::string line; std::getline(locks, line);) {
                if (line.find(" FLOCK ") != std::string::npos &&
                    line.find(" " + std::to_string(pid) + " ") != std::string::npos) {
                    return true;
                }
            }
            return false;
        });
    }

    fs::path dir_;
    std::vector<pid_t> started_;
};

TEST_F(HeadlessTest, OnePerInstallationAndACrashLeavesNoLock) {
    const pid_t first = Start("first");
    ASSERT_TRUE(HoldsLock(first));
    const pid_t second = Start("second");
    EXPECT_EQ(Exit(second, 60), 1);
    EXPECT_NE(Output("second").find("korvane: another Korvane (process " + std::to_string(first) +
                                    ") already supervises this installation"),
              std::string::npos)
        << Output("second");

    kill(first, SIGKILL);  // a crash
    EXPECT_EQ(Exit(first, 60), 128 + SIGKILL);
    const pid_t third = Start("third");
    ASSERT_TRUE(HoldsLock(third));
    EXPECT_EQ(Exit(third, 0), kRunning);
    kill(third, SIGTERM);
    EXPECT_EQ(Exit(third, 60), 0);
}

// What an operator or an intruder does to the lock's file while the first one runs, or before
// it starts, never lets a second one start beside it.
TEST_F(HeadlessTest, TheLockSurvivesWhatIsDoneToItsFile) {
    const fs::path file = dir_ / "params/.qzKorvane.lock";
    const fs::path elsewhere = dir_ / "elsewhere";
    struct Case {
        const char* name;
        std::function<void()> before;  // before the first one starts
        std::function<void()> during;  // while it runs
    };
    const Case cases[] = {
        {"deleted", [] {}, [&] { fs::remove(file); }},
        {"symlink", [] {},
         [&] {
             fs::remove(file);
             std::ofstream(elsewhere) << "1\n";
             fs::create_symlink(elsewhere, file);
         }},
        // A name that cannot be written (as an unwritable folder would have it).
        {"unwritable", [&] { fs::create_directory(file); }, [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file);
        c.before();
        const pid_t first = Start(std::string(c.name) + "-first");
        ASSERT_TRUE(Locks(first)) << Output(std::string(c.name) + "-first");
        c.during();
        const std::string second = std::string(c.name) + "-second";
        EXPECT_EQ(Exit(Start(second), 60), 1) << Output(second);
        EXPECT_NE(Output(second).find("korvane: another Korvane (process " + std::to_string(first) +
                                      ") already supervises this installation"),
                  std::string::npos)
            << Output(second);
        kill(first, SIGTERM);
        EXPECT_EQ(Exit(first, 60), 0);
        fs::remove_all(file);
    }
}

// A restore from a backup puts a copy of the parameter folder in place of the one the first
// Korvane locked; the second still meets the first on the installation's rings.
TEST_F(HeadlessTest, ACopyOfTheFolderInItsPlaceLetsNoSecondOneStart) {
    // The folder is replaced only once the first supervises: it holds the
    // rings' lock then, and has read what it reads of the folder at its start.
    kvtest::NotifySocket notify(dir_ / "notify.sock");
    ASSERT_TRUE(notify.Bound());
    const std::string socket = (dir_ / "notify.sock").string();
    const pid_t first = Start("first", {"--headless"}, {{"NOTIFY_SOCKET", socket.c_str()}});
    ASSERT_EQ(notify.Next(60), "READY=1\nSTATUS=Supervising") << Output("first");
    ASSERT_TRUE(HoldsLock(first)) << Output("first");
    const std::string params = (dir_ / "params").string();
    ASSERT_EQ(std::system(("mv '" + params + "' '" + params + ".old' && cp -a '" + params +
                           ".old' '" + params + "'")
                              .c_str()),
              0);
    const pid_t second = Start("second");
    EXPECT_EQ(Exit(second, 60), 1) << Output("second");
    EXPECT_NE(Output("second").find("korvane: another Korvane (process " + std::to_string(first) +
                                    ") already supervises this installation (lock on ring "
                                    "WAVE_RING: own rings in /dev/shm"),
              std::string::npos)
        << Output("second");
    EXPECT_EQ(Exit(first, 0), kRunning);

    // Once the first has ended, the copy is supervised.
    kill(first, SIGTERM);
    EXPECT_EQ(Exit(first, 60), 0);
    const pid_t third = Start("third");
    ASSERT_TRUE(HoldsLock(third)) << Output("third");
    kill(third, SIGTERM);
    EXPECT_EQ(Exit(third, 60), 0);
}

// A lock that cannot be taken stops the start with the reason, unless --without-lock says
// otherwise.
TEST_F(HeadlessTest, NoStartWithoutTheLockUnlessAskedFor) {
    fs::remove_all(dir_ / "params");
    std::ofstream(dir_ / "params") << "not a folder\n";
    EXPECT_EQ(Exit(Start("refused"), 60), 1);
    EXPECT_NE(Output("refused").find("korvane: cannot take the installation lock on " +
                                     (dir_ / "params").string() + ": Not a directory; not started"),
              std::string::npos)
        << Output("refused");

    const pid_t pid = Start("without", {"--without-lock", "--headless"});
    ASSERT_TRUE(Until(60, [&] {
        return Output("without").find("Started without the installation lock") != std::string::npos;
    })) << Output("without");
    kill(pid, SIGTERM);
    EXPECT_EQ(Exit(pid, 60), 0);
}

// SIGTERM, SIGINT and SIGHUP during the wait at the start of loading end the program there,
// in order: loading goes no further ("Form loading" is never written) and the last lines are
// not lost.
TEST_F(HeadlessTest, EndSignalsDuringTheWaitOfLoadingEndItAtOnce) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const std::string name = "wait" + std::to_string(signal);
        const pid_t pid = Start(name);
        ASSERT_TRUE(HoldsLock(pid));
        kill(pid, signal);
        EXPECT_EQ(Exit(pid, 60), 0);
        EXPECT_EQ(Log().find("Form loading"), std::string::npos) << Log();
        EXPECT_NE(Output(name).find("Program terminating"), std::string::npos) << Output(name);
    }
}

// Once loaded, SIGHUP ends it in order as SIGTERM does; the problems of the configuration were
// said once at start, on standard error and in the log: those of the name files and of
// [RingControl], which the ring control meets again while loading, too.
TEST_F(HeadlessTest, ProblemsAtStartAndSighupEndsInOrder) {
    Settings("StatusRing=STAUTS_RING");
    ChangeSettings("ModuleName=MOD_KORVANE", "ModuleName=MOD_NOBODY\nMaxMessageSize=10");
    std::ofstream(dir_ / "params/earthworm.d", std::ios::app) << "Ring BAD_LINE\n";
    const pid_t pid = Start("hup");
    ASSERT_TRUE(Until(90, [&] { return Log().find("Form loading") != std::string::npos; }))
        << Output("hup");
    kill(pid, SIGHUP);
    EXPECT_EQ(Exit(pid, 60), 0);
    const std::string log = Log();
    struct Said {
        std::string problem;  // as the configuration check says it
        std::string again;    // a part of the same problem as the ring control words it
    };
    const Said problems[] = {
        {"StatusRing STAUTS_RING names no ring of the name files; status messages are not "
         "delivered",
         "STAUTS_RING"},
        {(dir_ / "params/earthworm.d").string() + " line ", "BAD_LINE"},
        {"[RingControl] MaxMessageSize=10 is below 1024 bytes; 65536 is used", "MaxMessageSize"},
        {"[RingControl] ModuleName MOD_NOBODY is not in the name files; Korvane sends as module "
         "255",
         "MOD_NOBODY is not in the name files"},
    };
    for (const Said& said : problems) {
        SCOPED_TRACE(said.problem);
        EXPECT_EQ(Count(Output("hup"), "korvane: configuration problem: " + said.problem), 1u)
            << Output("hup");
        EXPECT_EQ(Count(log, "\tqzKorvane\t99999\tConfiguration problem: " + said.problem), 1u)
            << log;
        EXPECT_EQ(Count(log, said.again), 1u) << log;
    }
    EXPECT_NE(log.find("Form unloading"), std::string::npos);
    EXPECT_EQ(log.substr(log.rfind('\t', log.size() - 2) + 1), "Program terminating\n");
}

// The operator's triggers of a headless Korvane: SIGUSR1 cleans the watched directories now
// (also when it comes during loading), SIGUSR2 sends the status report now.
TEST_F(HeadlessTest, UserSignalsCleanNowAndSendTheReportNow) {
    const fs::path watched = dir_ / "watched";
    fs::create_directories(watched);
    for (int i = 1; i <= 5; ++i) {
        std::ofstream(watched / ("trace" + std::to_string(i) + ".dat")) << i;
        const auto age = std::chrono::hours(i);
        fs::last_write_time(watched / ("trace" + std::to_string(i) + ".dat"),
                            fs::file_time_type::clock::now() - age);
    }
    Settings("StatusRing=STATUS_RING\nWatchedDir=\"" + watched.string() +
             "\",\"*.dat\", 1000000000, 0,False, 2,True, 30,False,0,0,0,False,False,False");
    SHM_INFO status{};
    ASSERT_EQ(tport_create(&status, 64 * 1024, 1040), 0) << tport_error();
    const pid_t pid = Start("usr");
    ASSERT_TRUE(HoldsLock(pid)) << Output("usr");
    kill(pid, SIGUSR1);  // during the wait of loading: kept for later
    auto files = [&] {
        return std::distance(fs::directory_iterator(watched), fs::directory_iterator());
    };
    EXPECT_TRUE(Until(90, [&] { return files() == 2; })) << Log();
    EXPECT_NE(Log().find("Cleaning " + watched.string() + "/*.dat"), std::string::npos) << Log();
    EXPECT_TRUE(fs::exists(watched / "trace1.dat") && fs::exists(watched / "trace2.dat"));

    MSG_LOGO any{0, 0, 0}, logo{};
    char buffer[65536];
    long length = 0;
    while (tport_getmsg(&status, &any, 1, &logo, &length, buffer, sizeof buffer, nullptr) !=
           GET_NONE) {
    }
    kill(pid, SIGUSR2);
    bool report = false;
    EXPECT_TRUE(Until(60, [&] {
        while (tport_getmsg(&status, &any, 1, &logo, &length, buffer, sizeof buffer, nullptr) ==
               GET_OK) {
            korvane::StatusMessage message;
            report = report || (message.Decode(std::string(buffer, static_cast<size_t>(length))) &&
                                message.Subject == "Current Lumivex status");
        }
        return report;
    })) << Log();
    kill(pid, SIGTERM);
    EXPECT_EQ(Exit(pid, 60), 0);
    tport_destroy(&status);
}

// The mistakes that stop a start: exit 2 for the command line, 78 for what the operator must
// give; each is named on standard error and nothing is supervised.
TEST_F(HeadlessTest, StartMistakesStopItWithTheirReason) {
    const std::string home = (dir_ / "home").string();
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::vector<std::pair<const char*, const char*>> changes;
        int status;
        std::string said;
    };
    const Case cases[] = {
        {"typo", {"--headless", "--headles"}, {}, 2, "korvane: unknown option --headles\n"},
        {"nofile",
         {"--headless", "nothere.ini"},
         {},
         78,
         "korvane: the settings file " + (dir_ / "params/nothere.ini").string() +
             " named on the command line does not exist"},
        {"noenv",
         {"--headless"},
         {{"EW_PARAMS", nullptr},
          {"EW_LOG", nullptr},
          {"EW_INSTALLATION", nullptr},
          {"HOME", home.c_str()},
          {"XDG_CONFIG_HOME", nullptr}},
         78,
         "korvane: The installation's environment is missing: EW_PARAMS, EW_LOG, "
         "EW_INSTALLATION are not set.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t pid = Start(c.name, c.args, c.changes);
        EXPECT_EQ(Exit(pid, 60), c.status);
        EXPECT_NE(Output(c.name).find(c.said), std::string::npos) << Output(c.name);
    }
    EXPECT_NE(Output("noenv").find(home + "/.config/korvane/environment or "
                                          "/etc/korvane/default.env"),
              std::string::npos)
        << Output("noenv");
    EXPECT_TRUE(fs::is_empty(dir_ / "log")) << "nothing was supervised or logged";
    EXPECT_FALSE(fs::exists(dir_ / "params/.qzKorvane.lock"));
}

// Started without the installation's environment (from the desktop menu, say), Korvane takes
// it from the user's environment file.
TEST_F(HeadlessTest, TheEnvironmentFileGivesTheInstallation) {
    fs::create_directories(dir_ / "config/korvane");
    std::ofstream(dir_ / "config/korvane/environment")
        << "# the demonstration\nEW_PARAMS=" << (dir_ / "params").string()
        << "\nEW_LOG=" << (dir_ / "log").string() << "\nEW_INSTALLATION=INST_DEMO\n";
    const std::string config = (dir_ / "config").string();
    const pid_t pid = Start("envfile", {"--headless"},
                            {{"EW_PARAMS", nullptr},
                             {"EW_LOG", nullptr},
                             {"EW_INSTALLATION", nullptr},
                             {"XDG_CONFIG_HOME", config.c_str()}});
    ASSERT_TRUE(HoldsLock(pid)) << Output("envfile");
    kill(pid, SIGTERM);
    EXPECT_EQ(Exit(pid, 60), 0);
    EXPECT_NE(Output("envfile").find("korvane: ending: signal SIGTERM"), std::string::npos)
        << Output("envfile");
}

// A remote status port in use: said on standard error and in the log at start, tried again.
TEST_F(HeadlessTest, AStatusPortInUseIsSaidAtStart) {
    kvtest::HeldPort held;
    ASSERT_NE(held.Port(), 0);
    const std::string port = held.Text();
    ChangeSettings("[IpServer]\nPort=0", "[IpServer]\nPort=" + port);
    const pid_t pid = Start("taken");
    const std::string line = "Remote status server cannot listen on 127.0.0.1:" + port +
                             ": Address already in use; tried again every 60 s";
    ASSERT_TRUE(Until(90, [&] { return Log().find(line) != std::string::npos; })) << Log();
    EXPECT_NE(Output("taken").find("korvane: problem: " + line + "\n"), std::string::npos)
        << Output("taken");
    kill(pid, SIGTERM);
    EXPECT_EQ(Exit(pid, 60), 0);
}

// As the service runs it (--wait-for-rings, started again whenever it ends): it waits for the
// installation's rings, supervises, ends when the installation's terminate flag is set, waits
// again while the ending run's rings still carry the flag, and supervises the installation
// started again.
TEST_F(HeadlessTest, TheServiceFollowsTheInstallationThroughARestart) {
    korvane::SystemClock clock;
    const korvane::ConfigReport report =
        korvane::BuildConfigReport("", korvane::SystemEnvironment(), clock);
    ASSERT_FALSE(report.rings.empty());
    std::vector<SHM_INFO> rings(report.rings.size());
    auto createRings = [&] {
        for (size_t i = 0; i < rings.size(); ++i) {
            ASSERT_EQ(tport_create(&rings[i], 64 * 1024, report.rings[i].key), 0) << tport_error();
        }
    };
    const std::vector<std::string> service = {"--headless", "--wait-for-rings"};

    // The service manager hears that Korvane is up and waits, with keep-alives meanwhile.
    kvtest::NotifySocket notify(dir_ / "notify.sock");
    ASSERT_TRUE(notify.Bound());
    const std::string socket = (dir_ / "notify.sock").string();
    const pid_t first =
        Start("first", service, {{"NOTIFY_SOCKET", socket.c_str()}, {"WATCHDOG_USEC", "2000000"}});
    EXPECT_EQ(notify.Next(60), "READY=1\nSTATUS=Waiting for the installation's rings");
    EXPECT_EQ(notify.Next(10), "WATCHDOG=1");
    const std::string waiting = "Waiting for the installation's rings before supervising: ";
    ASSERT_TRUE(Until(60, [&] { return Log().find(waiting) != std::string::npos; }))
        << Output("first");
    EXPECT_NE(Output("first").find("korvane: " + waiting + report.rings[0].name), std::string::npos)
        << Output("first");
    createRings();
    ASSERT_TRUE(Until(90, [&] { return Log().find("Form loading") != std::string::npos; }))
        << Log();
    EXPECT_EQ(Count(Log(), waiting), 1u) << "one line while it waits";
    std::string said;
    while ((said = notify.Next(30)) == "WATCHDOG=1") {
    }
    EXPECT_EQ(said, "READY=1\nSTATUS=Supervising\nWATCHDOG=1") << "ready once loaded";

    for (SHM_INFO& ring : rings) {
        tport_putflag(&ring, TERMINATE);  // the installation stops
    }
    EXPECT_EQ(Exit(first, 60), 0);
    EXPECT_NE(Log().find("Program ending: the installation's terminate flag was set\n"),
              std::string::npos)
        << Log();

    const pid_t second = Start("second", service);  // the service manager's restart
    ASSERT_TRUE(Until(60, [&] { return Output("second").find(waiting) != std::string::npos; }))
        << Output("second");
    EXPECT_NE(Output("second").find("(terminate flag set)"), std::string::npos) << Output("second");
    for (SHM_INFO& ring : rings) {
        tport_destroy(&ring);
    }
    createRings();  // the installation starts again
    ASSERT_TRUE(Until(90, [&] { return Count(Log(), "Form loading") == 2; })) << Log();
    EXPECT_EQ(Exit(second, 0), kRunning);
    kill(second, SIGTERM);
    EXPECT_EQ(Exit(second, 60), 0);
    EXPECT_NE(Log().find("Program ending: signal SIGTERM\n"), std::string::npos) << Log();
    for (SHM_INFO& ring : rings) {
        tport_destroy(&ring);
    }
}

// A storm of SIGUSR2 gives one report at once and at most one more for all that came meanwhile
// (no sooner than ten seconds later), not one per signal; the end signal after it is the last
// word in the log.
TEST_F(HeadlessTest, AStormOfReportSignalsGivesTwoReports) {
    SHM_INFO status{};
    ASSERT_EQ(tport_create(&status, 256 * 1024, 1040), 0) << tport_error();
    const pid_t pid = Start("storm");
    ASSERT_TRUE(Until(90, [&] { return Log().find("Form loading") != std::string::npos; }))
        << Output("storm");
    MSG_LOGO any{0, 0, 0}, logo{};
    std::vector<char> buffer(65536);
    long length = 0;
    int reports = 0;
    auto count = [&] {
        int rc;
        while ((rc = tport_getmsg(&status, &any, 1, &logo, &length, buffer.data(),
                                  static_cast<long>(buffer.size()), nullptr)) != GET_NONE) {
            korvane::StatusMessage message;
            if (rc == GET_OK &&
                message.Decode(std::string(buffer.data(), static_cast<size_t>(length))) &&
                message.Subject == "Current Lumivex status") {
                ++reports;
            }
        }
        return reports;
    };
    count();  // what loading sent
    reports = 0;
    // Each signal is delivered before the next is sent, so that the system cannot merge them.
    auto pending = [&] {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("ShdPnd:", 0) == 0) {
                return (std::stoull(line.substr(7), nullptr, 16) >> (SIGUSR2 - 1) & 1) != 0;
            }
        }
        return false;
    };
    for (int i = 0; i < 200; ++i) {
        kill(pid, SIGUSR2);
        ASSERT_TRUE(Until(60, [&] { return !pending(); }));
    }
    ASSERT_TRUE(Until(60, [&] { return count() >= 1; })) << Log();
    // One more after the first report: it waits with whatever of the storm came late.
    kill(pid, SIGUSR2);
    EXPECT_TRUE(Until(60, [&] { return count() >= 2; })) << Log();
    kill(pid, SIGTERM);
    EXPECT_EQ(Exit(pid, 60), 0);
    EXPECT_EQ(count(), 2);
    const std::string log = Log();
    EXPECT_EQ(log.substr(log.rfind('\t', log.size() - 2) + 1), "Program terminating\n");
    tport_destroy(&status);
}

}  // namespace
