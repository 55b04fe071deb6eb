// The desktop program for real: the demonstration installation under the
// start-up stand-in, korvane on a private 1024 x 700 Xvfb display with
// openbox, driven by xdotool as an operator would (keyboard and mouse, no
// calls into the code): a module restarted by hand, then File, Exit; the
// windows' places on the small screen and their stacking.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DisplayFd.h"
#include "LiveInstallation.h"
#include "Process.h"
#include "ringaccess/Messages.h"
#include "transport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvane::testing::Message;
using korvane::testing::Reader;
using korvane::testing::SendLatest;
using korvane::testing::Until;

constexpr long kWaveRing = 1000;
constexpr long kPickRing = 1005;
constexpr unsigned char kHeartbeat = 3;
constexpr unsigned char kRestart = 107;
constexpr unsigned char kModPick = 3;
constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 700;

bool OnPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string FileText(const fs::path& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The output of a command, its last line end removed.
std::string Output(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            out.append(buffer, n);
        }
        pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

// Process ids in the module's heartbeats that came since the last call.
std::set<int> Pids(Reader& ring, unsigned char mod) {
    std::set<int> pids;
    for (const Message& m : ring.Take(kHeartbeat)) {
        korvane::HeartbeatMessage hb;
        if (m.logo.mod == mod && hb.Decode(m.text) && hb.HbProcessId != 0) {
            pids.insert(hb.HbProcessId);
        }
    }
    return pids;
}

class DesktopX11Test : public testing::Test {
  protected:
    void SetUp() override {
        for (const char* program : {"Xvfb", "openbox", "xdotool"}) {
            if (!OnPath(program)) {
                GTEST_SKIP() << program << " is not installed: the desktop is not tested on X";
            }
        }
        dir_ = fs::temp_directory_path() / ("korvane-desk-" + std::to_string(getpid()));
        korvane::testing::UseDemoInstallation(dir_, "desk" + std::to_string(getpid()));
        setenv("HOME", dir_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        // Under the sanitizers: what the system's D-Bus library keeps at exit
        // and how its keyboard library copies names are not Korvane's.
        const std::string source = std::getenv("KV_SOURCE_DIR");
        setenv("LSAN_OPTIONS", ("suppressions=" + source + "/tests/desktop/lsan.supp").c_str(), 0);
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string asanOptions = (asan != nullptr ? std::string(asan) + ":" : "") +
                                        "suppressions=" + source + "/tests/desktop/asan.supp";
        setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("WAYLAND_DISPLAY");
        ASSERT_NO_FATAL_FAILURE(StartDisplay());
    }

    void TearDown() override {
        // Last started, first ended; each by its own id only.
        for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
            const pid_t pid = *it;
            if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
                kill(pid, SIGTERM);
                if (!Until(15s, [&] { return waitpid(pid, nullptr, WNOHANG) == pid; })) {
                    kill(pid, SIGKILL);
                    waitpid(pid, nullptr, 0);
                }
            }
        }
        if (!dir_.empty()) {
            fs::remove_all(dir_);
        }
    }

    pid_t Spawn(const std::vector<std::string>& args, const std::string& output, int keepFd = -1) {
        const pid_t pid = livetest::Spawn(args, output, keepFd);
        if (pid > 0) {
            children_.push_back(pid);
        }
        return pid;
    }

    // Exit status of a child within the limit, -1 when it runs on.
    int ExitOf(pid_t pid, std::chrono::seconds limit) {
        int status = 0;
        if (!Until(limit, [&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
            return -1;
        }
        children_.erase(std::remove(children_.begin(), children_.end(), pid), children_.end());
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Xvfb on a free display it names through a pipe; openbox on it.
    void StartDisplay() {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
               std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24",
               "-nolisten", "tcp", "-noreset"},
              (dir_ / "xvfb.out").string(), fds[1]);
        close(fds[1]);
        const std::string display = korvane::testing::ReadDisplayFd(fds[0]);
        ASSERT_FALSE(display.empty()) << "Xvfb gave no display number";
        setenv("DISPLAY", display.c_str(), 1);
        const fs::path ready = dir_ / "openbox-ready";
        Spawn({"openbox", "--sm-disable", "--startup", "touch " + ready.string()},
              (dir_ / "openbox.out").string());
        ASSERT_TRUE(Until(15s, [&] { return fs::exists(ready); })) << "openbox did not start";
    }

    // The first window whose whole title is this, 0 when none.
    std::string FindWindow(const std::string& title) {
        const std::string found = Output("xdotool search --onlyvisible --name '^" + title + "$'");
        return found.substr(0, found.find('\n'));
    }

    void Xdotool(const std::string& arguments) {
        ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
    }

    // How many visible windows have this whole title.
    long WindowsTitled(const std::string& title) {
        const std::string found = Output("xdotool search --onlyvisible --name '^" + title + "$'");
        return std::count(found.begin(), found.end(), '\n') + (found.empty() ? 0 : 1);
    }

    // Korvane with this editor command, past loading; its main window in
    // window.
    pid_t StartWithEditor(const std::string& editor, std::string& window) {
        setenv("KORVANE_EDITOR", editor.c_str(), 1);
        const pid_t korvane = Spawn({"korvane", "qzKorvane.ini"}, (dir_ / "korvane.out").string());
        unsetenv("KORVANE_EDITOR");
        EXPECT_TRUE(Until(60s, [&] {
            return !(window = FindWindow("qzKorvane qzKorvane.ini")).empty();
        })) << FileText(dir_ / "korvane.out");
        EXPECT_TRUE(Until(30s, [&] { return ServerPort() != 0; }));  // past loading
        return korvane;
    }

    // A window's frame on the screen: its place and size from the server,
    // widened by the frame the window manager drew around it.
    struct Frame {
        int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom: one past
        int width = 0;                                 // of the window within
        bool OnScreen() const {
            return left >= 0 && top >= 0 && right <= kScreenWidth && bottom <= kScreenHeight;
        }
        std::string Text() const {
            return std::to_string(left) + "," + std::to_string(top) + " to " +
                   std::to_string(right) + "," + std::to_string(bottom);
        }
    };
    Frame FrameOf(const std::string& window) {
        const std::string info = Output("xwininfo -id " + window);
        auto field = [&](const std::string& name) {
            const size_t at = info.find(name);
            return at == std::string::npos ? -1 : std::stoi(info.substr(at + name.size()));
        };
        Frame frame{field("Absolute upper-left X:"), field("Absolute upper-left Y:"), 0, 0};
        frame.width = field("Width:");
        frame.right = frame.left + frame.width;
        frame.bottom = frame.top + field("Height:");
        int extents[4] = {0, 0, 0, 0};  // left, right, top, bottom
        const std::string line = Output("xprop -id " + window + " _NET_FRAME_EXTENTS");
        std::sscanf(line.c_str(), "_NET_FRAME_EXTENTS(CARDINAL) = %d, %d, %d, %d", &extents[0],
                    &extents[1], &extents[2], &extents[3]);
        frame.left -= extents[0];
        frame.right += extents[1];
        frame.top -= extents[2];
        frame.bottom += extents[3];
        return frame;
    }

    // Once pick_ew.d runs (under the kv-startstop started): its row selected
    // in the main window and Properties pressed (the fifth button after the
    // list); the window that opens, empty when none.
    std::string OpenPickProperties(const std::string& window) {
        if (window.empty() || !PickRuns()) {
            return {};
        }
        const std::vector<std::string> before = Stacking();
        Xdotool("windowactivate --sync " + window);
        Xdotool("mousemove --window " + window + " 120 160 click 1");
        Xdotool("key Home Down Tab Tab Tab Tab Tab space");
        std::string opened;
        Until(20s, [&] {
            for (const std::string& id : Stacking()) {
                if (std::find(before.begin(), before.end(), id) == before.end()) {
                    opened = id;
                }
            }
            return !opened.empty();
        });
        return opened;
    }

    // The window manager's stacking order, bottom first, as decimal ids.
    std::vector<std::string> Stacking() {
        std::vector<std::string> ids;
        const std::string line = Output("xprop -root _NET_CLIENT_LIST_STACKING");
        for (size_t at = line.find("0x"); at != std::string::npos; at = line.find("0x", at + 2)) {
            ids.push_back(std::to_string(std::stoul(line.substr(at), nullptr, 16)));
        }
        return ids;
    }

    // Whether the remote status sees pick_ew.d running within half a minute.
    bool PickRuns() {
        return Until(30s, [&] {
            return SendLatest(ServerPort()).find("\rExecuting=kv-module pick_ew.d\r") !=
                   std::string::npos;
        });
    }

    std::vector<std::string> LogLines() { return korvane::testing::KorvaneLogLines(dir_ / "log"); }
    int ServerPort() { return korvane::testing::ServerPort(LogLines()); }

    fs::path dir_;
    std::vector<pid_t> children_;
};

TEST_F(DesktopX11Test, OperatorRestartsAModuleThenExits) {
    Spawn({"kv-startstop", "startstop_unix.d"}, (dir_ / "startstop.out").string());
    Reader wave(kWaveRing), pick(kPickRing);
    ASSERT_TRUE(wave.Attached() && pick.Attached());
    std::set<int> before;
    ASSERT_TRUE(Until(30s, [&] {
        before = Pids(pick, kModPick);
        return !before.empty();
    }));
    const int oldPid = *before.begin();

    const pid_t korvane = Spawn({"korvane", "qzKorvane.ini"}, (dir_ / "korvane.out").string());
    std::string window;
    ASSERT_TRUE(
        Until(60s, [&] { return !(window = FindWindow("qzKorvane qzKorvane.ini")).empty(); }))
        << "no main window; korvane said:\n"
        << FileText(dir_ / "korvane.out");
    ASSERT_FALSE(FindWindow(" ").empty()) << "no restore button window";
    // Past loading once the server listens; the module's process id known
    // once Korvane has its heartbeat (the remote status says it runs).
    ASSERT_TRUE(Until(30s, [&] { return ServerPort() != 0; }));
    ASSERT_TRUE(PickRuns());

    // Select the row of pick_ew.d (the second) with the mouse and the keys,
    // move to Restart module, press it.
    Xdotool("windowactivate --sync " + window);
    Xdotool("mousemove --window " + window + " 120 160 click 1");
    Xdotool("key Home Down Tab space");
    std::string box;
    ASSERT_TRUE(Until(20s, [&] { return !(box = FindWindow("qzKorvane")).empty(); }))
        << "no question box";
    // OK is the default button. A key sent before the box takes input is
    // lost, so Return goes again while the box stays.
    std::vector<Message> requests;
    ASSERT_TRUE(Until(30s, [&] {
        for (auto& r : wave.Take(kRestart)) {
            requests.push_back(std::move(r));
        }
        if (requests.empty() && !(box = FindWindow("qzKorvane")).empty()) {
            std::system(("xdotool windowactivate --sync " + box + " key Return").c_str());
            std::this_thread::sleep_for(1s);
        }
        return !requests.empty();
    })) << "no restart request";
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].text, std::to_string(oldPid) + "\n");
    std::set<int> after;
    ASSERT_TRUE(Until(30s, [&] {
        for (int pid : Pids(pick, kModPick)) {
            if (pid != oldPid) {
                after.insert(pid);
            }
        }
        return !after.empty();
    })) << "no heartbeat with a new pid";

    // The window still answers: its event loop serves the remote status,
    // which sees the module running again.
    ASSERT_TRUE(PickRuns());
    // The window manager's close request is refused: the window stays.
    Xdotool("windowactivate --sync " + window);
    Xdotool("key alt+F4");
    ASSERT_TRUE(Until(10s, [&] { return SendLatest(ServerPort()).find("Time=") == 0; }));
    EXPECT_EQ(FindWindow("qzKorvane qzKorvane.ini"), window);
    EXPECT_EQ(waitpid(korvane, nullptr, WNOHANG), 0);

    // File, Exit, and OK to the question.
    // The opening menu is no window xdotool can wait for: the keys are sent
    // again, a menu left open closed first, until the program has ended.
    int status = -1;
    for (int attempt = 0; attempt < 10 && status == -1; ++attempt) {
        Xdotool("windowactivate --sync " + window);
        Xdotool("key Escape alt+f");
        std::this_thread::sleep_for(300ms);
        Xdotool("key x");
        // The question whether to end supervision: OK is its default button.
        std::string question;
        if (Until(5s, [&] { return !(question = FindWindow("qzKorvane")).empty(); })) {
            std::system(("xdotool windowactivate --sync " + question + " key Return").c_str());
        }
        status = ExitOf(korvane, 3s);
    }
    EXPECT_EQ(status, 0) << "korvane said:\n" << FileText(dir_ / "korvane.out");
    const std::vector<std::string> lines = LogLines();
    for (const std::string& line : lines) {
        std::printf("%s\n", line.c_str());
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("\t07001\tProgram terminating"), std::string::npos) << lines.back();
    size_t restarts = 0;
    for (const std::string& line : lines) {
        restarts +=
            line.find("Sending restart command for kv-module pick_ew.d") != std::string::npos;
    }
    EXPECT_EQ(restarts, 1u);
}

// "Edit Earthworm.d" with a stand-in editor (an xterm titled with the file
// name): the first press starts it, the second brings it forward and starts
// no second one.
TEST_F(DesktopX11Test, EditFileStartsOneEditorAndBringsItForward) {
    if (!OnPath("xterm")) {
        GTEST_SKIP() << "xterm is not installed";
    }
    // The editor outlives no display: it ends with the test's Xvfb.
    std::string window;
    const pid_t korvane = StartWithEditor("xterm -T earthworm.d -e tail -f", window);
    ASSERT_FALSE(window.empty());
    auto editors = [&] { return WindowsTitled("earthworm.d"); };
    EXPECT_EQ(editors(), 0);
    // The RingIds page, then its "Edit Earthworm.d" button, with the mouse.
    // The button column sits at the window's right edge.
    const std::string edit = std::to_string(FrameOf(window).width - 103) + " 73";
    Xdotool("windowactivate --sync " + window);
    Xdotool("mousemove --window " + window + " 453 41 click 1");
    Xdotool("mousemove --window " + window + " " + edit + " click 1");
    ASSERT_TRUE(Until(30s, [&] { return editors() == 1; })) << "no editor window";
    const std::string editor = FindWindow("earthworm.d");
    // The main window in front again, then the second press.
    Xdotool("windowactivate --sync " + window);
    Xdotool("mousemove --window " + window + " " + edit + " click 1");
    ASSERT_TRUE(Until(15s, [&] { return Output("xdotool getactivewindow") == editor; }))
        << "the open editor did not come forward";
    EXPECT_EQ(editors(), 1) << "a second editor was started";
    EXPECT_EQ(waitpid(korvane, nullptr, WNOHANG), 0);
    kill(korvane, SIGTERM);
    EXPECT_EQ(ExitOf(korvane, 30s), 0);
}

// Properties open and the main window disabled beneath it: a click on the
// main window's title bar leaves the dialog above it.
TEST_F(DesktopX11Test, ADialogStaysAboveTheMainWindowClickedBeneathIt) {
    if (!OnPath("xprop")) {
        GTEST_SKIP() << "xprop is not installed";
    }
    Spawn({"kv-startstop", "startstop_unix.d"}, (dir_ / "startstop.out").string());
    std::string window;
    const pid_t korvane = StartWithEditor("true", window);
    const std::string dialog = OpenPickProperties(window);
    ASSERT_FALSE(dialog.empty()) << "no Properties window";
    // Out of the way of the title bar clicked.
    Xdotool("windowmove --sync " + dialog + " 700 500");
    // The restore button active first, so that the click is seen handled
    // once another window is active.
    const std::string restore = FindWindow(" ");
    ASSERT_FALSE(restore.empty());
    Xdotool("windowactivate --sync " + restore);
    const std::string geometry = Output("xdotool getwindowgeometry --shell " + window);
    const int x = std::stoi(geometry.substr(geometry.find("X=") + 2));
    const int y = std::stoi(geometry.substr(geometry.find("Y=") + 2));
    Xdotool("mousemove " + std::to_string(x + 300) + " " + std::to_string(y - 8) + " click 1");
    ASSERT_TRUE(Until(15s, [&] { return Output("xdotool getactivewindow") != restore; }))
        << "the click on the title bar was not handled";
    const std::vector<std::string> order = Stacking();
    const auto main = std::find(order.begin(), order.end(), window);
    const auto above = std::find(order.begin(), order.end(), dialog);
    ASSERT_NE(main, order.end());
    ASSERT_NE(above, order.end());
    EXPECT_GT(above - main, 0) << "the main window was raised over its Properties window";
    kill(korvane, SIGTERM);
    EXPECT_EQ(ExitOf(korvane, 30s), 0);
}

// Started from the menu without the installation's environment: one dialog that names the
// missing variables and where to put them, and no start; with them in the user's environment
// file, the main window.
TEST_F(DesktopX11Test, FromTheMenuWithoutTheEnvironmentOneDialogThenTheFile) {
    const std::string params = getenv("EW_PARAMS");
    const std::string log = getenv("EW_LOG");
    for (const char* name : {"EW_PARAMS", "EW_LOG", "EW_INSTALLATION"}) {
        unsetenv(name);
    }
    const pid_t first = Spawn({"korvane"}, (dir_ / "first.out").string());
    std::string box;
    ASSERT_TRUE(Until(60s, [&] { return !(box = FindWindow("Korvane")).empty(); }))
        << "no dialog; korvane said:\n"
        << FileText(dir_ / "first.out");
    const std::string said = FileText(dir_ / "first.out");
    EXPECT_NE(said.find("EW_PARAMS, EW_LOG, EW_INSTALLATION are not set"), std::string::npos)
        << said;
    EXPECT_NE(said.find((dir_ / "config/korvane/environment").string()), std::string::npos) << said;
    EXPECT_TRUE(FindWindow("qzKorvane ").empty()) << "a main window opened";
    int status = -1;
    for (int attempt = 0; attempt < 10 && status == -1; ++attempt) {
        std::system(("xdotool windowactivate --sync " + box + " key Return").c_str());
        status = ExitOf(first, 3s);
    }
    EXPECT_EQ(status, 78);
    EXPECT_TRUE(fs::is_empty(dir_ / "log"));

    fs::create_directories(dir_ / "config/korvane");
    std::ofstream(dir_ / "config/korvane/environment")
        << "EW_PARAMS=" << params << "\nEW_LOG=" << log << "\nEW_INSTALLATION=INST_DEMO\n";
    const pid_t second = Spawn({"korvane"}, (dir_ / "second.out").string());
    ASSERT_TRUE(Until(60s, [&] { return !FindWindow("qzKorvane ").empty(); }))
        << "no main window; korvane said:\n"
        << FileText(dir_ / "second.out");
    ASSERT_TRUE(Until(30s, [&] { return ServerPort() != 0; }));  // past loading
    kill(second, SIGTERM);
    EXPECT_EQ(ExitOf(second, 30s), 0);
}

// "Edit input file" on a module row, the modules in consoles titled with
// their program and input file, as an operator's installation runs them: the
// first press starts the editor on the module's file, the second brings
// that editor forward, never the module's console.
TEST_F(DesktopX11Test, EditInputFileStartsTheEditorNotTheModulesConsole) {
    if (!OnPath("xterm")) {
        GTEST_SKIP() << "xterm is not installed";
    }
    Spawn({"kv-startstop", "--consoles", "startstop_unix.d"}, (dir_ / "startstop.out").string());
    std::string console;
    ASSERT_TRUE(Until(30s, [&] { return !(console = FindWindow("kv-module pick_ew.d")).empty(); }))
        << "no console of pick_ew.d";
    // The editor's title holds neither the file nor its name: only its
    // process tells it.
    std::string window;
    const pid_t korvane = StartWithEditor("xterm -T korvane-editor -e tail -f", window);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(PickRuns());
    auto editors = [&] { return WindowsTitled("korvane-editor"); };
    // The row of pick_ew.d, then Tab to "Edit input file" (the sixth button).
    Xdotool("windowactivate --sync " + window);
    Xdotool("mousemove --window " + window + " 120 160 click 1");
    Xdotool("key Home Down Tab Tab Tab Tab Tab Tab space");
    ASSERT_TRUE(Until(30s, [&] { return editors() == 1; }))
        << "no editor started; active window " << Output("xdotool getactivewindow getwindowname");
    const std::string editor = FindWindow("korvane-editor");
    const std::string cmdline = Output("xdotool getwindowpid " + editor +
                                       " | xargs -I{} cat /proc/{}/cmdline | tr '\\0' ' '");
    EXPECT_NE(cmdline.find("pick_ew.d"), std::string::npos) << cmdline;
    // The main window in front again (the button keeps the focus), then
    // the second press.
    Xdotool("windowactivate --sync " + window);
    Xdotool("key space");
    ASSERT_TRUE(Until(15s, [&] { return Output("xdotool getactivewindow") == editor; }))
        << "the editor did not come forward; active: "
        << Output("xdotool getactivewindow getwindowname");
    EXPECT_EQ(editors(), 1) << "a second editor was started";
    EXPECT_NE(Output("xdotool getactivewindow"), console);
    EXPECT_EQ(waitpid(korvane, nullptr, WNOHANG), 0);
    kill(korvane, SIGTERM);
    EXPECT_EQ(ExitOf(korvane, 30s), 0);
}

// After a power cut with automatic login nobody is at the screen: a module file that the
// startstop file names but that is missing is said in a box, on standard error and in the
// log, and the program loads and supervises without waiting for anyone to press OK.
TEST_F(DesktopX11Test, AMissingModuleFileHoldsUpNothing) {
    fs::remove(dir_ / "params/eqproc.d");
    Spawn({"kv-startstop", "startstop_unix.d"}, (dir_ / "startstop.out").string());
    const pid_t korvane = Spawn({"korvane", "qzKorvane.ini"}, (dir_ / "korvane.out").string());
    ASSERT_TRUE(Until(60s, [&] { return !FindWindow("qzKorvane qzKorvane.ini").empty(); }))
        << FileText(dir_ / "korvane.out");
    ASSERT_TRUE(Until(60s, [&] { return ServerPort() != 0; }))
        << "loading did not end; korvane said:\n"
        << FileText(dir_ / "korvane.out");
    ASSERT_TRUE(Until(30s, [&] {
        return SendLatest(ServerPort()).find("\rExecuting=kv-module pick_ew.d\r") !=
               std::string::npos;
    })) << "no supervision";
    EXPECT_EQ(WindowsTitled("qzKorvane"), 1) << "the box is not on the screen";
    const std::string problem = "Error reading " + (dir_ / "params/eqproc.d").string();
    EXPECT_NE(FileText(dir_ / "korvane.out").find("korvane: configuration problem: " + problem),
              std::string::npos)
        << FileText(dir_ / "korvane.out");
    bool logged = false;
    for (const std::string& line : LogLines()) {
        logged = logged || line.find("Configuration problem: " + problem) != std::string::npos;
    }
    EXPECT_TRUE(logged);
    kill(korvane, SIGTERM);
    EXPECT_EQ(ExitOf(korvane, 30s), 0);
}

// At its first size the main window, frame and all, lies on the 1024 x 700
// screen, and the restore button in the screen's bottom right corner beside
// it, not over it.
TEST_F(DesktopX11Test, OnASmallScreenTheWindowAndTheRestoreButtonLieOnIt) {
    if (!OnPath("xprop") || !OnPath("xwininfo")) {
        GTEST_SKIP() << "xprop or xwininfo is not installed";
    }
    std::string window;
    const pid_t korvane = StartWithEditor("true", window);
    ASSERT_FALSE(window.empty());
    const std::string restore = FindWindow(" ");
    ASSERT_FALSE(restore.empty()) << "no restore button window";
    // The frames are drawn once the window manager has taken the windows.
    Frame main, button;
    ASSERT_TRUE(Until(15s,
                      [&] {
                          main = FrameOf(window);
                          button = FrameOf(restore);
                          return main.width > 0 && main.OnScreen() && button.OnScreen();
                      }))
        << "main window " << main.Text() << ", restore button " << button.Text();
    EXPECT_GE(main.width, 980);
    EXPECT_GT(button.left, kScreenWidth / 2) << button.Text();
    EXPECT_GT(button.top, kScreenHeight / 2) << button.Text();
    EXPECT_TRUE(button.top >= main.bottom || button.left >= main.right)
        << "main window " << main.Text() << ", restore button " << button.Text();
    kill(korvane, SIGTERM);
    EXPECT_EQ(ExitOf(korvane, 30s), 0);
}

// A view open over the main window: the restore button stays beneath it, and
// so it does after a click on the button (which brings the main window and
// its view forward).
TEST_F(DesktopX11Test, TheRestoreButtonStaysBeneathAnOpenView) {
    if (!OnPath("xprop")) {
        GTEST_SKIP() << "xprop is not installed";
    }
    Spawn({"kv-startstop", "startstop_unix.d"}, (dir_ / "startstop.out").string());
    std::string window;
    const pid_t korvane = StartWithEditor("true", window);
    const std::string view = OpenPickProperties(window);
    ASSERT_FALSE(view.empty()) << "no Properties window";
    const std::string restore = FindWindow(" ");
    ASSERT_FALSE(restore.empty());
    // Over the button's top left corner, where it would be hidden were the
    // button above it; the rest of the button left free for the click.
    const Frame button = FrameOf(restore);
    const Frame shown = FrameOf(view);
    Xdotool("windowmove --sync " + view + " " +
            std::to_string(button.left + 30 - (shown.right - shown.left)) + " " +
            std::to_string(button.top + 30 - (shown.bottom - shown.top)));
    auto beneath = [&] {
        const std::vector<std::string> order = Stacking();
        const auto below = std::find(order.begin(), order.end(), restore);
        const auto above = std::find(order.begin(), order.end(), view);
        return below != order.end() && above != order.end() && above > below;
    };
    EXPECT_TRUE(beneath()) << "the restore button is above the Properties window";
    // A click on the button brings the main window forward, its view with it.
    Xdotool("mousemove " + std::to_string(button.right - 12) + " " +
            std::to_string(button.bottom - 12) + " click 1");
    ASSERT_TRUE(Until(15s, [&] { return Output("xdotool getactivewindow") != restore; }))
        << "the click on the restore button was not handled";
    EXPECT_TRUE(Until(15s, beneath)) << "after its click the restore button is above the view";
    kill(korvane, SIGTERM);
    EXPECT_EQ(ExitOf(korvane, 30s), 0);
}

// The restore button moved by the operator opens at that place after a
// restart of the program, to the pixel: the frame the window manager adds is
// not counted twice. Until it is moved nothing is written.
TEST_F(DesktopX11Test, TheRestoreButtonOpensWhereTheOperatorLeftIt) {
    if (!OnPath("xprop") || !OnPath("xwininfo")) {
        GTEST_SKIP() << "xprop or xwininfo is not installed";
    }
    const fs::path settings = dir_ / "params/qzKorvane.ini";
    std::string window;
    pid_t korvane = StartWithEditor("true", window);
    std::string restore = FindWindow(" ");
    ASSERT_FALSE(restore.empty());
    ASSERT_TRUE(Until(15s, [&] { return FrameOf(restore).OnScreen(); }));
    EXPECT_EQ(FileText(settings).find("[Desktop]"), std::string::npos) << FileText(settings);
    // Moved elsewhere (as by its title bar: the window manager moves it).
    const Frame before = FrameOf(restore);
    Xdotool("windowmove --sync " + restore + " 300 200");
    Frame moved;
    ASSERT_TRUE(Until(15s,
                      [&] {
                          moved = FrameOf(restore);
                          return moved.left < before.left - 100;
                      }))
        << "the button did not move: " << FrameOf(restore).Text();
    ASSERT_TRUE(Until(15s,
                      [&] {
                          return FileText(settings).find("RestoreButtonTop=" +
                                                         std::to_string(moved.top)) !=
                                 std::string::npos;
                      }))
        << "frame " << moved.Text() << "; settings:\n"
        << FileText(settings);
    EXPECT_NE(FileText(settings).find("RestoreButtonLeft=" + std::to_string(moved.left)),
              std::string::npos)
        << "frame " << moved.Text() << "; settings:\n"
        << FileText(settings);
    kill(korvane, SIGTERM);
    ASSERT_EQ(ExitOf(korvane, 30s), 0);

    korvane = StartWithEditor("true", window);
    ASSERT_TRUE(Until(15s, [&] { return !(restore = FindWindow(" ")).empty(); }));
    Frame again;
    EXPECT_TRUE(Until(15s,
                      [&] {
                          again = FrameOf(restore);
                          return again.left == moved.left && again.top == moved.top;
                      }))
        << "left at " << moved.Text() << ", opened at " << again.Text();
    kill(korvane, SIGTERM);
    EXPECT_EQ(ExitOf(korvane, 30s), 0);
}

// The main window as a screen reader reads it: the texts the program writes
// (KORVANE_SHOWN_TEXTS) with their places on the screen.
struct Shown {
    std::string role;
    int x = 0, y = 0, width = 0, height = 0;
    std::string text;
};

struct ShownWindow {
    long writes = 0;  // how many times the program wrote them; 0: not yet
    std::vector<Shown> texts;

    // The first text of this role that matches.
    std::optional<Shown> Find(const std::string& role,
                              const std::function<bool(const std::string&)>& match) const {
        for (const Shown& shown : texts) {
            if (shown.role == role && match(shown.text)) {
                return shown;
            }
        }
        return std::nullopt;
    }

    // The table's cells by the row of the screen they are on, top first,
    // each row's cells from left to right.
    std::vector<std::vector<Shown>> Rows() const {
        std::map<int, std::vector<Shown>> rows;
        for (const Shown& shown : texts) {
            if (shown.role == "Cell") {
                rows[shown.y].push_back(shown);
            }
        }
        std::vector<std::vector<Shown>> out;
        for (auto& [y, cells] : rows) {
            std::sort(cells.begin(), cells.end(),
                      [](const Shown& a, const Shown& b) { return a.x < b.x; });
            out.push_back(cells);
        }
        return out;
    }
};

ShownWindow ReadShown(const fs::path& file) {
    ShownWindow window;
    std::istringstream in(FileText(file));
    std::string line;
    if (!std::getline(in, line) || line.empty()) {
        return window;
    }
    window.writes = std::stol(line);
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; fields.size() < 5 && std::getline(split, field, '\t');) {
            fields.push_back(field);
        }
        Shown shown;
        if (fields.size() < 5 || !std::getline(split, shown.text)) {
            continue;
        }
        shown.role = fields[0];
        shown.x = std::stoi(fields[1]);
        shown.y = std::stoi(fields[2]);
        shown.width = std::stoi(fields[3]);
        shown.height = std::stoi(fields[4]);
        window.texts.push_back(shown);
    }
    return window;
}

// Two hundred beating modules, each with an input file mNNN.d and a module
// id of its own, under the start-up stand-in.
class DesktopX11FleetTest : public DesktopX11Test {
  protected:
    static constexpr int kModules = 200;
    static constexpr int kHeartbeatInterval = 2;  // seconds
    static constexpr unsigned char kFirstModuleId = 20;

    static std::string InputFile(int n) {
        char name[16];
        std::snprintf(name, sizeof name, "m%03d.d", n);
        return name;
    }

    void SetUp() override {
        DesktopX11Test::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        const fs::path params = dir_ / "params";
        std::ofstream startstop(params / "startstop_unix.d");
        startstop << "nRing 4\nRing WAVE_RING 1024\nRing PICK_RING 1024\nRing HYPO_RING 1024\n"
                     "Ring STATUS_RING 256\nMyModuleId MOD_STARTSTOP\nHeartbeatInt 15\n"
                     "KillDelay 3\nHardKillDelay 2\n";
        std::ofstream names(params / "earthworm.d", std::ios::app);
        for (int n = 1; n <= kModules; ++n) {
            const std::string module = "MOD_M" + InputFile(n).substr(1, 3);
            names << " Module " << module << " " << kFirstModuleId + n - 1 << "\n";
            startstop << "Process \"kv-module " << InputFile(n) << "\"\n";
            std::ofstream(params / InputFile(n))
                << "MyModuleId " << module << "\nRingName WAVE_RING\nHeartBeatInt "
                << kHeartbeatInterval << "\n";
        }
        shownFile_ = dir_ / "shown.txt";
        setenv("KORVANE_SHOWN_TEXTS", shownFile_.c_str(), 1);
    }

    void TearDown() override {
        unsetenv("KORVANE_SHOWN_TEXTS");
        DesktopX11Test::TearDown();
    }

    ShownWindow Shown() { return ReadShown(shownFile_); }

    // The texts written after every one seen so far: the window as it is
    // after what the test did.
    ShownWindow NextShown() {
        const long seen = Shown().writes;
        ShownWindow next;
        Until(10s, [&] { return (next = Shown()).writes > seen + 1; });
        return next;
    }

    static std::optional<::Shown> Summary(const ShownWindow& window) {
        return window.Find("Button", [](const std::string& text) {
            return text.find(" up") != std::string::npos;
        });
    }

    fs::path shownFile_;
};

bool IsInputFile(const std::string& text) {
    return text.size() == 6 && text[0] == 'm' && text.substr(4) == ".d";
}

// One row of the table as shown: its input file and its state, each once,
// on the same row of the screen.
struct ShownRow {
    std::string inputFile;
    std::string state;
    size_t inputs = 0;
    size_t states = 0;
};

ShownRow RowOf(const std::vector<Shown>& cells) {
    ShownRow row;
    for (const Shown& cell : cells) {
        if (IsInputFile(cell.text)) {
            row.inputFile = cell.text;
            ++row.inputs;
        } else if (cell.text == "up" || cell.text.rfind("silent for ", 0) == 0) {
            row.state = cell.text;
            ++row.states;
        }
    }
    return row;
}

// The audit's fleet: among two hundred modules one hangs (SIGUSR1 stops its
// heartbeats). Without scrolling the summary says so within ten seconds of its
// silence; one click on the summary brings the module to the top row; and
// wheel turns over any part of the page leave every state in its module's row.
TEST_F(DesktopX11FleetTest, AHangAmongTwoHundredModulesIsSeenNamedAndKeptInItsRow) {
    const pid_t startstop =
        Spawn({"kv-startstop", "startstop_unix.d"}, (dir_ / "startstop.out").string());
    Reader wave(kWaveRing);
    ASSERT_TRUE(wave.Attached());
    const unsigned char hungId = kFirstModuleId + 149;  // m150.d
    std::set<int> hungPids;
    ASSERT_TRUE(Until(60s, [&] {
        for (int pid : Pids(wave, hungId)) {
            hungPids.insert(pid);
        }
        return !hungPids.empty();
    })) << FileText(dir_ / "startstop.out");

    std::string window;
    const pid_t korvane = StartWithEditor("true", window);
    ASSERT_FALSE(window.empty());
    std::optional<::Shown> summary;
    ASSERT_TRUE(Until(120s,
                      [&] {
                          summary = Summary(Shown());
                          return summary && summary->text == "201 up";
                      }))
        << "the summary never said every module up: " << (summary ? summary->text : "none");
    // The hung module's row is below the part of the table shown.
    ShownWindow before = Shown();
    ASSERT_GT(before.Rows().size(), 10u);
    EXPECT_FALSE(before.Find("Cell", [](const std::string& t) { return t == "m150.d"; }));

    ASSERT_EQ(kill(*hungPids.begin(), SIGUSR1), 0);
    const auto hung = std::chrono::steady_clock::now();
    // Silent once two intervals went by without a heartbeat; the summary
    // tells within ten seconds of that.
    ShownWindow now;
    ASSERT_TRUE(Until(std::chrono::seconds(2 * kHeartbeatInterval + 10),
                      [&] {
                          now = Shown();
                          summary = Summary(now);
                          return summary && summary->text == "200 up, 1 silent";
                      }))
        << "summary: " << (summary ? summary->text : "none");
    std::printf("the summary told of the hang %.1f s after it began\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - hung).count());

    // One click on the summary: the hung module in the top row, silent.
    const ::Shown target = *summary;
    Xdotool("mousemove " + std::to_string(target.x + target.width / 2) + " " +
            std::to_string(target.y + target.height / 2) + " click 1");
    ShownRow top;
    ASSERT_TRUE(Until(10s,
                      [&] {
                          const std::vector<std::vector<::Shown>> rows = Shown().Rows();
                          top = rows.empty() ? ShownRow{} : RowOf(rows.front());
                          return top.inputFile == "m150.d";
                      }))
        << "top row: " << top.inputFile << " " << top.state;
    EXPECT_EQ(top.state.rfind("silent for ", 0), 0u) << top.state;

    // Wheel turns, three notches down and one up, over the table's columns,
    // the summary and the buttons: every row shown keeps its
    // module's state, and the wheel over the table scrolls it.
    now = Shown();
    const std::optional<::Shown> table =
        now.Find("ColumnHeader", [](const std::string& t) { return t == "State"; });
    const std::optional<::Shown> program =
        now.Find("ColumnHeader", [](const std::string& t) { return t == "Program"; });
    const std::optional<::Shown> restart =
        now.Find("Button", [](const std::string& t) { return t == "Restart module"; });
    ASSERT_TRUE(table && program && restart);
    const int rowsY = table->y + 6 * table->height;
    const std::vector<std::pair<std::string, std::pair<int, int>>> places = {
        {"the state column", {table->x + table->width / 2, rowsY}},
        {"the program column", {program->x + program->width / 2, rowsY}},
        {"the summary", {target.x + target.width / 2, target.y + target.height / 2}},
        {"the buttons", {restart->x + restart->width / 2, restart->y + restart->height / 2}},
    };
    std::set<std::string> firstRows;
    for (const auto& [place, at] : places) {
        Xdotool("mousemove " + std::to_string(at.first) + " " + std::to_string(at.second));
        for (const char* turn : {"click --repeat 3 --delay 50 5", "click 4"}) {
            Xdotool(turn);
            const ShownWindow after = NextShown();
            const std::vector<std::vector<::Shown>> rows = after.Rows();
            ASSERT_GT(rows.size(), 10u) << place;
            firstRows.insert(RowOf(rows.front()).inputFile);
            for (const std::vector<::Shown>& cells : rows) {
                const ShownRow row = RowOf(cells);
                ASSERT_EQ(row.inputs, 1u) << place << ": a row without one input file";
                ASSERT_EQ(row.states, 1u) << place << ": " << row.inputFile << " without one state";
                EXPECT_EQ(row.state.rfind(row.inputFile == "m150.d" ? "silent for " : "up", 0), 0u)
                    << place << ": " << row.inputFile << " beside " << row.state;
            }
        }
    }
    EXPECT_GT(firstRows.size(), 1u) << "the wheel scrolled nothing";

    // The module beats again; the program ends in order, then the start-up program.
    kill(*hungPids.begin(), SIGUSR2);
    kill(korvane, SIGTERM);
    EXPECT_EQ(ExitOf(korvane, 30s), 0);
    kill(startstop, SIGTERM);
    EXPECT_EQ(ExitOf(startstop, 60s), 0);
}
}  // namespace
