// Window control on a real X server: every test starts its own Xvfb on a free
// display (and, where it needs one, openbox as the window manager) and drives
// xterm windows through the X11 backend.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// After GoogleTest, whose names the Xlib macros None and Bool would replace.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "../support/Until.h"
#include "DisplayFd.h"
#include "core/windows/qzWindows.h"

extern char** environ;

namespace korvane {
namespace {

using namespace std::chrono_literals;
bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        const std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Has the child ended? Reaps it when it has.
bool Reaped(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

// Ends a child not yet reaped: SIGTERM, then SIGKILL when it has not gone
// within 5 s.
void Stop(pid_t pid) {
    if (pid <= 0 || kill(pid, SIGTERM) != 0) {
        return;
    }
    if (!kvtest::Until(5, [&] { return Reaped(pid); })) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

class X11WindowControl : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!OnPath("Xvfb")) {
            GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): X11 window control "
                            "is not tested";
        }
        dir_ =
            std::filesystem::temp_directory_path() / ("kv_x11_windows_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        tag_ = "Kv" + std::to_string(getpid());
        StartServer();
    }

    void TearDown() override {
        if (probe_ != nullptr) {
            XCloseDisplay(probe_);
        }
        for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
            Stop(*it);
        }
        if (!dir_.empty()) {
            std::filesystem::remove_all(dir_);
        }
    }

    // Starts a program on the test's display; its output goes to a log file.
    pid_t Spawn(const std::vector<std::string>& args) {
        const std::vector<std::string> replaced = {
            "DISPLAY=", "HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME="};
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (std::none_of(replaced.begin(), replaced.end(),
                             [&](const std::string& name) { return entry.rfind(name, 0) == 0; })) {
                env.push_back(entry);
            }
        }
        env.push_back("DISPLAY=" + display_);
        env.push_back("HOME=" + dir_.string());
        env.push_back("XDG_CONFIG_HOME=" + (dir_ / "config").string());
        env.push_back("XDG_CACHE_HOME=" + (dir_ / "cache").string());
        return SpawnWith(args, env);
    }

    // Has the child ended? A reaped child is forgotten, so that its process
    // id, free for reuse, is never signalled.
    bool Exited(pid_t pid) {
        if (!Reaped(pid)) {
            return false;
        }
        Forget(pid);
        return true;
    }

    void StopChild(pid_t pid) {
        Stop(pid);
        Forget(pid);
    }

    void Forget(pid_t pid) {
        children_.erase(std::remove(children_.begin(), children_.end(), pid), children_.end());
    }

    pid_t SpawnWith(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : env) {
            envp.push_back(const_cast<char*>(e.c_str()));
        }
        envp.push_back(nullptr);

        const std::string log = (dir_ / (args[0] + ".log")).string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0) << "cannot start " << args[0] << ": " << std::strerror(rc);
        if (rc != 0) {
            return -1;
        }
        children_.push_back(pid);
        return pid;
    }

    // Starts Xvfb, which picks a free display and writes its number to a pipe.
    void StartServer() {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        ASSERT_EQ(fcntl(fds[1], F_SETFD, 0), 0);  // the server inherits the write end
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            env.emplace_back(*e);
        }
        server_ = SpawnWith({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                             "800x600x24", "-nolisten", "tcp", "-noreset"},
                            env);
        close(fds[1]);
        display_ = korvane::testing::ReadDisplayFd(fds[0]);
        ASSERT_FALSE(display_.empty()) << "Xvfb gave no display number";
        probe_ = XOpenDisplay(display_.c_str());
        ASSERT_NE(probe_, nullptr) << "cannot open " << display_;
    }

    void StartWindowManager() {
        // openbox runs its start-up command once it manages windows; a window
        // mapped earlier would wait five seconds for its first resize.
        const std::filesystem::path ready = dir_ / "openbox-ready";
        Spawn({"openbox", "--sm-disable", "--startup", "touch " + ready.string()});
        ASSERT_TRUE(kvtest::Until(10, [&] { return std::filesystem::exists(ready); }))
            << "openbox did not start";
    }

    pid_t StartTerminal(const std::string& title) {
        return Spawn({"xterm", "-T", title, "-e", "sleep", "300"});
    }

    // The root's _NET_ACTIVE_WINDOW as the window manager announces it.
    Window ActiveWindow() {
        const Atom active = XInternAtom(probe_, "_NET_ACTIVE_WINDOW", False);
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        Window result = None;
        if (XGetWindowProperty(probe_, DefaultRootWindow(probe_), active, 0, 1, False, XA_WINDOW,
                               &type, &format, &count, &after, &data) == Success &&
            count == 1) {
            result = *reinterpret_cast<Window*>(data);
        }
        if (data != nullptr) {
            XFree(data);
        }
        return result;
    }

    std::unique_ptr<qzWindows> Windows() {
        auto backend = MakeX11WindowBackend(display_.c_str());
        EXPECT_NE(backend, nullptr);
        return std::make_unique<qzWindows>(std::move(backend));
    }

    std::filesystem::path dir_;
    std::string tag_;
    std::string display_;
    pid_t server_ = -1;
    Display* probe_ = nullptr;
    std::vector<pid_t> children_;
};

TEST_F(X11WindowControl, FindsMinimisesRestoresAndClosesModuleWindows) {
    ASSERT_NO_FATAL_FAILURE(StartWindowManager());
    const pid_t pick = StartTerminal(tag_ + " PICK_EW pick_ew.d");
    const pid_t binder = StartTerminal(tag_ + " binder_ew binder_ew.d");
    auto windows = Windows();
    ASSERT_NE(windows, nullptr);
    EXPECT_EQ(windows->Backend().Name(), "X11 " + display_);

    // Found by title with the case ignored, and by process.
    WindowHandle pickWindow = 0;
    ASSERT_TRUE(kvtest::Until(10, [&] {
        pickWindow = windows->FindWindowByTitle(tag_ + " Pick_Ew", "PICK_EW.D");
        return pickWindow != 0;
    }));
    WindowHandle binderWindow = 0;
    ASSERT_TRUE(kvtest::Until(10, [&] {
        binderWindow = windows->FindWindowByTitle(tag_, "binder_ew.d");
        return binderWindow != 0;
    }));
    EXPECT_NE(pickWindow, binderWindow);
    EXPECT_EQ(windows->FindWindowByProcess(static_cast<std::uint32_t>(pick), 0), pickWindow);
    EXPECT_EQ(windows->FindWindowByProcess(static_cast<std::uint32_t>(binder),
                                           static_cast<std::uint32_t>(binder)),
              binderWindow);
    EXPECT_NE(windows->FindWindowByProcess(0, 0), 0u);
    EXPECT_TRUE(windows->IsWindow(pickWindow));
    EXPECT_FALSE(windows->Backend().IsIconic(pickWindow));

    // The module's buttons: minimise, then show again in front.
    MinimizeModuleWindow(*windows, "pick_ew.exe", "pick_ew.d");
    EXPECT_TRUE(kvtest::Until(10, [&] { return windows->Backend().IsIconic(pickWindow); }));
    EXPECT_FALSE(windows->Backend().IsIconic(binderWindow));
    ShowModuleWindow(*windows, "pick_ew.exe", "pick_ew.d");
    EXPECT_TRUE(kvtest::Until(10, [&] { return !windows->Backend().IsIconic(pickWindow); }));
    EXPECT_TRUE(kvtest::Until(10, [&] { return ActiveWindow() == pickWindow; }));

    MinimizeAllModuleWindows(*windows, {{"pick_ew", "pick_ew.d"}, {"binder_ew", "binder_ew.d"}});
    EXPECT_TRUE(kvtest::Until(10, [&] {
        return windows->Backend().IsIconic(pickWindow) && windows->Backend().IsIconic(binderWindow);
    }));

    // Closing a minimised window restores it first; its program then ends.
    windows->CloseProcessWindow(pickWindow);
    EXPECT_FALSE(windows->Backend().IsIconic(pickWindow));
    EXPECT_TRUE(kvtest::Until(10, [&] { return Exited(pick); })) << "xterm did not close";
    EXPECT_TRUE(kvtest::Until(10, [&] { return !windows->IsWindow(pickWindow); }));

    // A vanished window is not found and fails quietly.
    EXPECT_EQ(windows->FindWindowByProcess(static_cast<std::uint32_t>(pick), 0), 0u);
    EXPECT_FALSE(windows->Backend().Title(pickWindow).has_value());
    EXPECT_FALSE(windows->MinimizeWindow(pickWindow));
    EXPECT_FALSE(windows->RestoreWindow(pickWindow));
    EXPECT_FALSE(windows->Backend().Close(pickWindow));
    EXPECT_EQ(windows->Backend().Owner(pickWindow).threadId, 0u);

    // A window that is not minimised is closed at once.
    windows->RestoreWindow(binderWindow);
    ASSERT_TRUE(kvtest::Until(10, [&] { return !windows->Backend().IsIconic(binderWindow); }));
    windows->CloseProcessWindow(binderWindow);
    EXPECT_TRUE(kvtest::Until(10, [&] { return Exited(binder); })) << "xterm did not close";
    EXPECT_EQ(windows->FindWindowByTitle(tag_, ""), 0u);
}

TEST_F(X11WindowControl, WorksWithoutAWindowManager) {
    const pid_t term = StartTerminal(tag_ + " statmgr statmgr.d");
    auto windows = Windows();
    ASSERT_NE(windows, nullptr);

    WindowHandle window = 0;
    ASSERT_TRUE(kvtest::Until(10, [&] {
        window = windows->FindWindowByTitle(tag_ + " STATMGR", "statmgr.d");
        return window != 0;
    }));
    // Without a window manager the list holds windows from their creation on,
    // so wait until the terminal has set its window up and shown it.
    EXPECT_TRUE(kvtest::Until(10, [&] {
        return windows->FindWindowByProcess(static_cast<std::uint32_t>(term), 0) == window;
    }));
    ASSERT_TRUE(kvtest::Until(10, [&] {
        XWindowAttributes attributes;
        return XGetWindowAttributes(probe_, window, &attributes) != 0 &&
               attributes.map_state == IsViewable;
    }));
    EXPECT_TRUE(windows->BringToFront(window));
    windows->CloseProcessWindow(window);
    EXPECT_TRUE(kvtest::Until(10, [&] { return Exited(term); })) << "xterm did not close";
    EXPECT_TRUE(kvtest::Until(10, [&] { return !windows->IsWindow(window); }));
}

TEST_F(X11WindowControl, SurvivesTheServerGoingAway) {
    auto windows = Windows();
    ASSERT_NE(windows, nullptr);
    EXPECT_FALSE(windows->IsWindow(0x123456));  // an unknown window, answered quietly

    XCloseDisplay(probe_);
    probe_ = nullptr;
    StopChild(server_);
    EXPECT_EQ(windows->FindWindowByTitle("", ""), 0u);
    EXPECT_EQ(windows->FindWindowByProcess(0, 0), 0u);
    EXPECT_FALSE(windows->IsWindow(1));
    EXPECT_FALSE(windows->BringToFront(1));
    windows->CloseProcessWindow(1);
    windows.reset();
}

}  // namespace
}  // namespace korvane
