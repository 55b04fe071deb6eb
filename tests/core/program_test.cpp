// The korvane program's command line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "../foundations/Unprivileged.h"
#include "../support/HeldPort.h"
#include "../support/Until.h"

namespace {

// Runs the built korvane and korvane-check-config programs as separate processes and judges them
// by exit status, printed text and log files. Short runs go through Command, which blocks until
// the shell command ends and hands back an Outcome. Long runs are forked by
// DemoCopy::StartHeadless, watched by polling their log or output text, and ended with SIGTERM
// before their folder is removed. KV_BINARY_DIR and KV_SOURCE_DIR must be set, as their values go
// into std::string unchecked. Folder names carry the process id, so test processes running side by
// side keep apart.
struct Outcome {
    // -1 means that there is no exit status: the pipe could not be opened or the shell did not
    // exit normally. An expectation of 0, 1 or 2 then fails.
    int status = -1;
    std::string output;
};

Outcome Command(const std::string& command) {
    Outcome run;
    // popen catches standard output only, hence the redirection. It binds to the last command of
    // the string: in "a && b" only the errors of b are caught.
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[4096];
    // Reads to the end of the output before pclose, so a program that prints more than the pipe
    // holds is not left blocked. Appending by count keeps NUL bytes.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        run.output.append(buffer, n);
    }
    // pclose waits for the shell and returns a wait status, not the exit status: on Linux an exit
    // with 2 arrives as 512, and WEXITSTATUS makes it 2 again.
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string Bin(const std::string& path) {
    return std::string(std::getenv("KV_BINARY_DIR")) + "/" + path;
}

TEST(KorvaneProgramTest, CheckConfigPrintsWhatTheToolPrints) {
    const std::string log = ::testing::TempDir() + "korvane-check-log-" + std::to_string(getpid());
    Command("mkdir -p " + log);
    // Assignments in front of a command hold for that command alone, so the test's own environment
    // stays as it is. The space at the end separates them from the program's path.
    const std::string env = "EW_PARAMS=" + std::string(std::getenv("KV_SOURCE_DIR")) +
                            "/demo/params EW_INSTALLATION=INST_DEMO EW_LOG=" + log + " ";
    // The first pass has no option and compares the plain report, the second compares the JSON
    // one.
    for (const std::string& options : {std::string(), std::string("--json ")}) {
        Outcome tool = Command(env + Bin("tools/korvane-check-config/korvane-check-config ") +
                               options + "qzKorvane.ini");
        Outcome korvane =
            Command(env + Bin("manager/app/korvane --check-config ") + options + "qzKorvane.ini");
        EXPECT_EQ(tool.status, 0) << tool.output;  // the demonstration has no problem
        EXPECT_EQ(korvane.status, 0);
        // Errors are part of the compared text as well. The search after it makes sure that the
        // two are not merely equal by being empty.
        EXPECT_EQ(korvane.output, tool.output);
        EXPECT_NE(korvane.output.find("startstop_unix.d"), std::string::npos);
    }
    Command("rm -rf " + log);
}

// The stock Earthworm files with a mistyped status ring: the problems listed, exit status 1
// from either program.
TEST(KorvaneProgramTest, CheckConfigListsTheProblemsOfTheStockInstallation) {
    const std::string dir = ::testing::TempDir() + "korvane-stock-" + std::to_string(getpid());
    // The doubled backslashes reach the shell as \n inside single quotes, and its printf turns
    // them into line ends. The file gets the name qzKorvane.ini because the runs below name no
    // settings file.
    Command("rm -rf " + dir + " && mkdir -p " + dir + "/log && cp " +
            std::string(std::getenv("KV_SOURCE_DIR")) + "/tests/data/ew-stock/* " + dir +
            " && printf '[Korvane]\\nStartStopIniFile=startstop_nt.d\\nStatusRing=STAUTS_RING\\n'"
            " >" +
            dir + "/qzKorvane.ini");
    const std::string env =
        "EW_PARAMS=" + dir + " EW_INSTALLATION=INST_MEMPHIS EW_LOG=" + dir + "/log ";
    for (const std::string& program : {Bin("manager/app/korvane --check-config"),
                                       Bin("tools/korvane-check-config/korvane-check-config")}) {
        Outcome run = Command(env + program);
        EXPECT_EQ(run.status, 1) << program;
        EXPECT_NE(run.output.find("add these two lines to earthworm.d: \"Module MOD_KORVANE "
                                  "63\" and \"Message TYPE_KVSTATUS 150\"\n"),
                  std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("startstop_nt.d: HardKillDelay is 0 or missing: "),
                  std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("  StatusRing STAUTS_RING names no ring of the name files; "
                                  "status messages are not delivered\n"),
                  std::string::npos)
            << run.output;
        // A wrong option gives 2, so a caller can tell it from the 1 of a check that found
        // problems.
        EXPECT_EQ(Command(env + program + " --bogus").status, 2);
    }
    Command("rm -rf " + dir);
}

TEST(KorvaneProgramTest, WithoutHeadlessItSaysSoAndExits2) {
    const std::string korvane = Bin("manager/app/korvane");
    // No display: how to run headless, and 2; a display that does not answer alike.
    for (const char* display : {"", "DISPLAY=:9999 "}) {
        // env removes the variables first and then applies the assignment, so the second pass has
        // DISPLAY=:9999 as its only display. QT_QPA_PLATFORM goes too, since a platform such as
        // offscreen would let Qt start without a display.
        Outcome plain = Command("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                                std::string(display) + korvane);
        EXPECT_EQ(plain.status, 2) << display;
        EXPECT_NE(plain.output.find("without a display run korvane --headless [settings file]"),
                  std::string::npos)
            << plain.output;
    }
    // Two settings files are one too many, with --headless or without it.
    EXPECT_EQ(Command("env -u DISPLAY " + korvane + " a.ini b.ini").status, 2);
    EXPECT_EQ(Command(korvane + " --headless a.ini b.ini").status, 2);
    EXPECT_EQ(Command(korvane + " --check-config --bogus").status, 2);
    EXPECT_EQ(Command(korvane + " --help").status, 0);
}

TEST(KorvaneProgramTest, HeadlessWithoutStartstopFileEndsWithAMessage) {
    const std::string dir = ::testing::TempDir() + "korvane-program-" + std::to_string(getpid());
    // Only the log folder is made, so the parameter folder holds neither a settings nor a
    // startstop file. Command waits without limit, so timeout bounds the run to 60 s.
    Outcome run = Command("mkdir -p " + dir + "/log && KV_RING_FORMAT=own KV_RING_NAMESPACE=prog" +
                          std::to_string(getpid()) + " EW_PARAMS=" + dir + " EW_LOG=" + dir +
                          "/log EW_INSTALLATION=INST_NONE timeout 60 " +
                          Bin("manager/app/korvane") + " --headless");
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("Startstop input " + dir + "/startstop_unix.d not found."),
              std::string::npos)
        << run.output;
    // The missing settings file is named as such, at start.
    EXPECT_NE(run.output.find("korvane: configuration problem: settings file " + dir +
                              "/qzKorvane.ini not found; the defaults are used"),
              std::string::npos)
        << run.output;
    Command("rm -rf " + dir);
}

// Everything the files of a folder hold, one after the other.
std::string FolderText(const std::filesystem::path& dir) {
    std::string text;
    // With the error code, a folder that cannot be opened gives an empty text instead of an
    // exception. The order of the files is unspecified, so callers should search for text that
    // lies within one file.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
        std::ifstream in(entry.path(), std::ios::binary);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
}
// A copy of the demonstration installation: dir/params and an empty dir/log.
struct DemoCopy {
    explicit DemoCopy(const std::string& name)
        : dir(::testing::TempDir() + name + "-" + std::to_string(getpid())),
          params(dir / "params"),
          log(dir / "log") {
        // Clears what an earlier process with the same id may have left. Creating log also creates
        // dir, which must exist before params is copied into it; the copy takes the files directly
        // in the folder, not its subfolders.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(log);
        std::filesystem::copy(std::string(std::getenv("KV_SOURCE_DIR")) + "/demo/params", params);
    }
    // The program writes into this folder, so a test has to end its child before the copy goes out
    // of scope. Links are removed themselves, not what they point to.
    ~DemoCopy() { std::filesystem::remove_all(dir); }

    // korvane --headless on it with the settings file (empty: the default), its rings in the
    // namespace ns, its output to dir/output.txt; 0 when it could not be started.
    pid_t StartHeadless(const std::string& ns, const std::string& settings = {}) const {
        const std::string korvane = Bin("manager/app/korvane");
        const std::string output = dir / "output.txt";
        const pid_t child = fork();
        if (child == 0) {
            // Set after the fork, these change the child's environment only; execl passes it on to
            // korvane.
            setenv("EW_PARAMS", params.c_str(), 1);
            setenv("EW_LOG", log.c_str(), 1);
            setenv("EW_INSTALLATION", "INST_DEMO", 1);
            setenv("KV_RING_NAMESPACE", ns.c_str(), 1);
            setenv("KV_RING_FORMAT", "own", 1);
            // The descriptor itself closes at the exec, while its duplicates 1 and 2 stay open.
            // They share one file offset, so output and errors do not overwrite each other.
            const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            if (settings.empty()) {
                execl(korvane.c_str(), korvane.c_str(), "--headless", static_cast<char*>(nullptr));
            } else {
                execl(korvane.c_str(), korvane.c_str(), "--headless", settings.c_str(),
                      static_cast<char*>(nullptr));
            }
            // Reached only when execl failed. _exit skips the exit handlers and the buffered
            // output inherited from the test, which would otherwise be printed twice.
            _exit(127);
        }
        // Callers must rule out 0 before they use the result: kill with 0 signals the test's own
        // process group, and with fork's -1 every process it may signal.
        return child > 0 ? child : 0;
    }

    // Must stay declared before params and log: members are initialised in this order, and both
    // are derived from dir.
    std::filesystem::path dir;
    std::filesystem::path params;
    std::filesystem::path log;
};

// Module files that are a FIFO and a link to /dev/zero neither hold the headless load nor keep
// SIGTERM from ending the program; both are logged with what they are.
TEST(KorvaneProgramTest, HeadlessLoadsPastHostileModuleFilesAndEndsOnSigterm) {
    namespace fs = std::filesystem;
    const DemoCopy demo("korvane-hostile");
    const fs::path& params = demo.params;
    const fs::path& log = demo.log;
    // The copied file has to go first, since mkfifo fails on a name that exists. Opening a FIFO
    // for reading blocks until somebody writes, and nobody does here.
    fs::remove(params / "pick_ew.d");
    ASSERT_EQ(mkfifo((params / "pick_ew.d").c_str(), 0600), 0);
    fs::remove(params / "binder_ew.d");
    // Reading /dev/zero never comes to an end, so a loader that read until the end of the file
    // would not return.
    fs::create_symlink("/dev/zero", params / "binder_ew.d");
    std::ofstream(params / "hostile.ini") << "[Korvane]\nStartStopIniFile=startstop_unix.d\n"
                                             "[IpServer]\nPort=0\n";

    const pid_t child = demo.StartHeadless("hostile" + std::to_string(getpid()), "hostile.ini");
    ASSERT_GT(child, 0);
    int status = 0;
    // waitpid with WNOHANG gives 0 while the child runs and its id once it has ended. That also
    // reaps it, so the process id must not be used after a true result.
    auto ended = [&] { return waitpid(child, &status, WNOHANG) == child; };
    const std::string fifoLine =
        "Error reading " + (params / "pick_ew.d").string() + ": a FIFO, not a regular file";
    const std::string zeroLine = "Error reading " + (params / "binder_ew.d").string() +
                                 ": a character device, not a regular file";
    // The load waits ten seconds before it reads the installation.
    const bool loaded = kvtest::Until(std::chrono::seconds(60), [&] {
        // The whole log is read anew at each poll, and both lines are required, in whichever order
        // they appear.
        const std::string text = FolderText(log);
        return text.find(fifoLine) != std::string::npos && text.find(zeroLine) != std::string::npos;
    });
    // Not an ASSERT: the test must go on to end the child even when the load failed.
    EXPECT_TRUE(loaded) << FolderText(log);
    kill(child, SIGTERM);
    const bool stopped = kvtest::Until(std::chrono::seconds(30), ended);
    EXPECT_TRUE(stopped) << "SIGTERM did not end the program";
    if (!stopped) {
        // SIGKILL cannot be caught or ignored, so the blocking wait after it returns and leaves no
        // zombie.
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_NE(FolderText(log).find("Program terminating"), std::string::npos) << FolderText(log);
}

std::string FileText(const std::filesystem::path& file) {
    // A file that does not exist yet reads as empty, so a test can poll it before the program has
    // written it.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Ends a child with SIGTERM; false when it does not end within 30 s (it is then killed).
bool Stop(pid_t child) {
    kill(child, SIGTERM);
    int status = 0;
    const bool stopped = kvtest::Until(std::chrono::seconds(30),
                                       [&] { return waitpid(child, &status, WNOHANG) == child; });
    if (!stopped) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    return stopped;
}

// The check beside a running Korvane of the same installation: the remote status and metrics
// ports it holds are its own, noted with its process id and no problem, so the check passes; a
// port that another program holds stays a problem.
TEST(KorvaneProgramTest, CheckConfigBesideTheRunningKorvaneTakesItsPortsAsItsOwn) {
    const DemoCopy demo("korvane-running");
    const std::filesystem::path& params = demo.params;
    const std::filesystem::path& log = demo.log;
    std::string ports[2];
    {
        // Both ports are held at the same time, so the two numbers differ.
        kvtest::HeldPort status;
        kvtest::HeldPort metrics;
        ASSERT_NE(status.Port(), 0);
        ASSERT_NE(metrics.Port(), 0);
        ports[0] = status.Text();
        ports[1] = metrics.Text();
    }  // let go for Korvane to take
    std::string settings = FileText(params / "qzKorvane.ini");
    auto change = [&settings](const std::string& from, const std::string& to) {
        // A failed ASSERT leaves only this lambda, not the test, but it keeps replace from
        // throwing on a text that was not found. Only the first occurrence is changed.
        ASSERT_NE(settings.find(from), std::string::npos) << from;
        settings.replace(settings.find(from), from.size(), to);
    };
    // The section or the Enabled line is part of the searched text, because "Port=" alone occurs
    // in more than one section.
    change("[IpServer]\nPort=0", "[IpServer]\nPort=" + ports[0]);
    change("Enabled=False\nPort=16071", "Enabled=True\nPort=" + ports[1]);
    std::ofstream(params / "qzKorvane.ini", std::ios::trunc) << settings;
    kvtest::HeldPort other;  // a port of another program
    ASSERT_NE(other.Port(), 0);
    std::string otherSettings = settings;
    // 5 is the length of "Port=": with port 40123, 5 + 5 = 10 characters are replaced. The metrics
    // port stays the one Korvane holds.
    otherSettings.replace(otherSettings.find("Port=" + ports[0]), 5 + ports[0].size(),
                          "Port=" + other.Text());
    std::ofstream(params / "other.ini") << otherSettings;

    // The child and the checks must share this namespace and the folders, or they would not be the
    // same installation.
    const std::string ns = "running" + std::to_string(getpid());
    const std::string env =
        "EW_PARAMS=" + params.string() + " EW_LOG=" + log.string() +
        " EW_INSTALLATION=INST_DEMO KV_RING_FORMAT=own KV_RING_NAMESPACE=" + ns + " ";
    const pid_t child = demo.StartHeadless(ns);
    ASSERT_GT(child, 0);
    const bool listening = kvtest::Until(std::chrono::seconds(60), [&] {
        // The check may run only after both listeners are up; before that it would find the ports
        // free and have nothing to note.
        const std::string text = FolderText(log);
        return text.find("listening on 127.0.0.1:" + ports[0]) != std::string::npos &&
               text.find("listening on 127.0.0.1:" + ports[1]) != std::string::npos;
    });
    EXPECT_TRUE(listening) << FolderText(log) << FileText(demo.dir / "output.txt");

    // StartHeadless replaces the forked child with korvane, with no shell between, so this is
    // Korvane's own process id.
    const std::string process = "(process " + std::to_string(child) + ")";
    const std::string check = Bin("tools/korvane-check-config/korvane-check-config");
    Outcome own = Command(env + check);
    EXPECT_EQ(own.status, 0) << own.output;
    // Matched as one piece from the heading to "Problems (0)", which pins the order of the notes
    // and that there are no others.
    EXPECT_NE(own.output.find("\nNotes (2)\n  [IpServer] port " + ports[0] +
                              " is in use by the running Korvane " + process +
                              ", its remote status server\n  [Metrics] port " + ports[1] +
                              " is in use by the running Korvane " + process +
                              ", its metrics listener\n\nProblems (0)\n"),
              std::string::npos)
        << own.output;
    Outcome json = Command(env + check + " --json");
    EXPECT_EQ(json.status, 0) << json.output;
    EXPECT_NE(json.output.find("\"notes\": [\n    \"[IpServer] port " + ports[0]),
              std::string::npos)
        << json.output;

    Outcome taken = Command(env + check + " other.ini");
    EXPECT_EQ(taken.status, 1) << taken.output;
    EXPECT_NE(taken.output.find(
                  "[IpServer] the remote status server cannot listen on 127.0.0.1:" + other.Text() +
                  ": Address already in use (by another program: the Korvane "
                  "running now, process " +
                  std::to_string(child) + ", does not hold it)"),
              std::string::npos)
        << taken.output;

    // Another user cannot see which sockets Korvane holds: the port stays a problem that says
    // so and how to check.
    const std::optional<std::string> noStranger = korvane::testing::WhyNoUnprivilegedChild();
    // Changing the user needs root, and noStranger holds a reason when such a child cannot be run.
    if (geteuid() == 0 && !noStranger) {
        // Same settings as the check that passed above; only the user differs, with no
        // supplementary groups left.
        Outcome stranger =
            Command("env " + env + "setpriv --reuid=65534 --regid=65534 --clear-groups " + check);
        EXPECT_EQ(stranger.status, 1) << stranger.output;
        EXPECT_NE(stranger.output.find("[IpServer] the remote status server cannot listen on "
                                       "127.0.0.1:" +
                                       ports[0] +
                                       ": Address already in use (by another program, or by the "
                                       "Korvane running now, process " +
                                       std::to_string(child) +
                                       ", whose sockets this user cannot see: run the check as "
                                       "Korvane's user)"),
                  std::string::npos)
            << stranger.output;
    }

    EXPECT_TRUE(Stop(child)) << "SIGTERM did not end the program";
    // GTEST_SKIP returns from the test, so it comes last, after the child is stopped and the other
    // expectations are judged.
    if (geteuid() == 0 && noStranger) {
        GTEST_SKIP() << "the other user's part: " << *noStranger;
    }
}

// Korvane runs the check at its start, holding the lock already: a port taken by another
// program is not said to be one it does not hold itself.
TEST(KorvaneProgramTest, AtItsStartKorvaneIsNotTheRunningKorvaneOfItsOwnCheck) {
    const DemoCopy demo("korvane-self");
    kvtest::HeldPort held;
    ASSERT_NE(held.Port(), 0);
    std::string settings = FileText(demo.params / "qzKorvane.ini");
    // 17 is the length of the searched text: 10 for "[IpServer]", 1 for the line end and 6 for
    // "Port=0".
    settings.replace(settings.find("[IpServer]\nPort=0"), 17, "[IpServer]\nPort=" + held.Text());
    std::ofstream(demo.params / "qzKorvane.ini", std::ios::trunc) << settings;
    const pid_t child = demo.StartHeadless("self" + std::to_string(getpid()));
    ASSERT_GT(child, 0);
    // Stops before the bracketed explanation, so the wait succeeds whatever the wording is, and
    // the expectation after it judges the wording.
    const std::string problem =
        "korvane: configuration problem: [IpServer] the remote status "
        "server cannot listen on 127.0.0.1:" +
        held.Text() + ": Address already in use";
    const std::string output = demo.dir / "output.txt";
    EXPECT_TRUE(kvtest::Until(std::chrono::seconds(60), [&] {
        return FileText(output).find(problem) != std::string::npos;
    })) << FileText(output);
    // The bracket and line end straight after "now" matter: the text has no process id and no
    // "does not hold it".
    EXPECT_NE(FileText(output).find(problem + " (by another program, or by the Korvane running "
                                              "now)\n"),
              std::string::npos)
        << FileText(output);
    EXPECT_TRUE(Stop(child)) << "SIGTERM did not end the program";
}

}  // namespace
