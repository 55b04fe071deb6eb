// Window control against a scripted backend, and the drive-space helpers.

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/windows/qzWindows.h"

namespace korvane {
namespace {

// One scripted window. A title of nullopt stands for one that can't be read, which is distinct
// from an empty title.
struct FakeWindow {
    WindowHandle handle = 0;
    std::optional<std::string> title;
    WindowOwner owner;
    bool iconic = false;
    // Sleeps after a restore request until the window leaves the minimised
    // state; -1 for a window that never comes back.
    int sleepsToRestore = 0;
};

// Plays the window system from a list of windows and records every action.
class FakeBackend final : public WindowBackend {
  public:
    explicit FakeBackend(std::vector<FakeWindow> windows) : windows_(std::move(windows)) {}

    // Handed out by reference so that a test can replace the windows between two searches.
    std::vector<FakeWindow>& Windows() { return windows_; }
    const std::vector<std::string>& Calls() const { return calls_; }
    int Sleeps() const { return sleeps_; }

    // Advances the fake by one wait. With a count of 3 the window stays minimised for two calls
    // and comes back in the third. A count of -1 fails the test for left > 0 and so never runs
    // down, and a finished entry stays at 0 and is skipped. A window with a running count must
    // still be in the list, because the lookup result is used unchecked.
    void Sleep() {
        ++sleeps_;
        for (auto& [handle, left] : restoring_) {
            if (left > 0 && --left == 0) {
                Find(handle)->iconic = false;
            }
        }
    }

    std::string Name() const override { return "fake"; }
    std::vector<WindowHandle> TopWindows() override {
        std::vector<WindowHandle> handles;
        for (const FakeWindow& w : windows_) {
            handles.push_back(w.handle);
        }
        return handles;
    }
    std::optional<std::string> Title(WindowHandle h) override {
        FakeWindow* w = Find(h);
        return w ? w->title : std::nullopt;
    }
    WindowOwner Owner(WindowHandle h) override {
        FakeWindow* w = Find(h);
        return w ? w->owner : WindowOwner{};
    }
    bool IsIconic(WindowHandle h) override {
        FakeWindow* w = Find(h);
        return w && w->iconic;
    }
    bool IsWindow(WindowHandle h) override { return Find(h) != nullptr; }
    bool Minimize(WindowHandle h) override { return Act("minimize", h); }
    // A count of 0 brings the window back within the call. Any other count leaves it minimised and
    // starts the countdown that Sleep works off; a further request while it is still minimised
    // starts the count afresh.
    bool Restore(WindowHandle h) override {
        FakeWindow* w = Find(h);
        if (w && w->iconic) {
            if (w->sleepsToRestore == 0) {
                w->iconic = false;
            } else {
                restoring_[h] = w->sleepsToRestore;
            }
        }
        return Act("restore", h);
    }
    bool BringToFront(WindowHandle h) override { return Act("front", h); }
    bool Close(WindowHandle h) override {
        // The state is read at the moment of closing, so the record tells whether the window had
        // come back: "close 8" or "close minimised 8".
        return Act("close" + std::string(IsIconic(h) ? " minimised" : ""), h);
    }

  private:
    // Gives the first window with this handle, or null. The pointer is valid only until the list
    // changes.
    FakeWindow* Find(WindowHandle h) {
        for (FakeWindow& w : windows_) {
            if (w.handle == h) {
                return &w;
            }
        }
        return nullptr;
    }
    // The action is recorded even when no window has the handle; only the result tells the
    // difference.
    bool Act(const std::string& what, WindowHandle h) {
        calls_.push_back(what + " " + std::to_string(h));
        return Find(h) != nullptr;
    }

    std::vector<FakeWindow> windows_;
    std::vector<std::string> calls_;
    // Sleeps left for each window whose restore was requested while it was minimised.
    std::map<WindowHandle, int> restoring_;
    int sleeps_ = 0;
};

// A qzWindows on a fake backend whose sleeps only advance the fake.
struct Harness {
    // The callback keeps a pointer to this Harness, so the object must stay where it was built.
    explicit Harness(std::vector<FakeWindow> windows) {
        auto backend = std::make_unique<FakeBackend>(std::move(windows));
        // Taken before ownership moves into qzWindows. The backend object itself stays in place,
        // so the pointer remains good.
        fake = backend.get();
        windows_ = std::make_unique<qzWindows>(
            std::move(backend), [this](std::chrono::milliseconds duration) {
                // Pins the length of each wait; the 25 waits allowed when closing therefore add up
                // to at most 2.5 seconds.
                EXPECT_EQ(duration, std::chrono::milliseconds(100));
                fake->Sleep();
            });
    }
    qzWindows& windows() { return *windows_; }

    // Not owned: it is valid as long as windows_ lives.
    FakeBackend* fake;
    std::unique_ptr<qzWindows> windows_;
};

FakeWindow Titled(WindowHandle handle, std::optional<std::string> title) {
    FakeWindow w;
    w.handle = handle;
    w.title = std::move(title);
    return w;
}

FakeWindow Owned(WindowHandle handle, std::uint32_t pid, std::uint32_t tid) {
    FakeWindow w;
    w.handle = handle;
    w.owner = {pid, tid};
    return w;
}

struct TitleCase {
    const char* name;
    std::vector<FakeWindow> windows;
    std::string first;
    std::string second;
    WindowHandle expected;
};

TEST(WindowTitleSearch, FindsTheFirstTitleHoldingBothTexts) {
    // Four bytes short of the limit, so an appended "PICK" ends exactly at it. One more 'x' pushes
    // the K past the limit, and "pick" is no longer found.
    const std::string longPrefix(kMaxTitleBytes - 4, 'x');
    const std::vector<TitleCase> cases = {
        {"case ignored",
         {Titled(7, "c:\\earthworm\\Pick_EW PICK_EW.D")},
         "pick_ew",
         "pick_ew.d",
         7},
        {"first in order wins",
         {Titled(3, "pick_ew pick_ew.d (old)"), Titled(4, "pick_ew pick_ew.d")},
         "PICK_EW",
         "pick_ew.d",
         3},
        {"both texts needed",
         {Titled(1, "pick_ew other.d"), Titled(2, "binder_ew pick_ew.d")},
         "pick_ew",
         "pick_ew.d",
         2},
        {"empty and unreadable titles skipped",
         {Titled(1, ""), Titled(2, std::nullopt), Titled(3, "anything")},
         "",
         "",
         3},
        {"empty second text: first title holding the first",
         {Titled(1, "statmgr"), Titled(2, "wordpad - a.d")},
         "WordPad",
         "",
         2},
        {"nothing matches", {Titled(1, "xterm"), Titled(2, "binder_ew")}, "pick_ew", "", 0},
        {"no windows", {}, "", "", 0},
        {"text within the first 127 bytes", {Titled(1, longPrefix + "PICK")}, "pick", "", 1},
        {"text beyond 127 bytes is not read", {Titled(1, longPrefix + "xPICK")}, "pick", "", 0},
    };
    for (const TitleCase& c : cases) {
        Harness h(c.windows);
        EXPECT_EQ(h.windows().FindWindowByTitle(c.first, c.second), c.expected) << c.name;
        // Searching must only read: no window may be restored, raised or closed by it.
        EXPECT_TRUE(h.fake->Calls().empty()) << c.name;
    }
}

// The list is empty until the first search. Each search replaces it instead of adding to it, even
// when nothing matches, and it holds all top windows, not just the one found.
TEST(WindowTitleSearch, RefillsTheWindowListAtEverySearch) {
    Harness h({Titled(5, "a"), Titled(6, "b")});
    EXPECT_TRUE(h.windows().TopWindowList().empty());
    h.windows().FindWindowByTitle("b", "");
    EXPECT_EQ(h.windows().TopWindowList(), (std::vector<WindowHandle>{5, 6}));

    h.fake->Windows() = {Titled(9, "c")};
    EXPECT_EQ(h.windows().FindWindowByTitle("b", ""), 0u);
    EXPECT_EQ(h.windows().TopWindowList(), (std::vector<WindowHandle>{9}));
}

// A pid or tid of 0 in the request means any, but a window whose own owner is 0, 0 is passed over
// even then, which is why the first case yields window 2. When both numbers are given both must
// match: thread 50 exists, but not in process 40.
TEST(WindowProcessSearch, MatchesProcessAndThreadSkippingUnknownCreators) {
    const std::vector<FakeWindow> windows = {Owned(1, 0, 0), Owned(2, 40, 41), Owned(3, 50, 50),
                                             Owned(4, 50, 52)};
    struct Case {
        std::uint32_t pid;
        std::uint32_t tid;
        WindowHandle expected;
    };
    const std::vector<Case> cases = {
        {0, 0, 2},    // any: the first window with a creating thread
        {50, 0, 3},   // the first window of the process
        {50, 52, 4},  // process and thread
        {0, 41, 2},   // thread alone
        {40, 50, 0},  // thread of another process
        {99, 0, 0},   // unknown process
    };
    for (const Case& c : cases) {
        Harness h(windows);
        EXPECT_EQ(h.windows().FindWindowByProcess(c.pid, c.tid), c.expected)
            << "pid " << c.pid << " tid " << c.tid;
    }
}

// A minimised window is asked to restore once and then polled up to 25 times. Waiting stops as
// soon as it is back, and after the last wait it is closed whatever its state, so a hung window
// can't block the caller.
TEST(WindowClose, RestoresAMinimisedWindowWithinTheBoundedWait) {
    struct Case {
        const char* name;
        bool iconic;
        int sleepsToRestore;
        int expectedSleeps;
        std::vector<std::string> expectedCalls;
    };
    const std::vector<Case> cases = {
        {"normal window closed at once", false, 0, 0, {"close 8"}},
        {"restored without waiting", true, 0, 0, {"restore 8", "close 8"}},
        {"restored after three waits", true, 3, 3, {"restore 8", "close 8"}},
        {"restored on the last wait", true, 25, 25, {"restore 8", "close 8"}},
        {"never restored: closed after 25 waits", true, -1, 25, {"restore 8", "close minimised 8"}},
    };
    for (const Case& c : cases) {
        FakeWindow w = Titled(8, "module");
        w.iconic = c.iconic;
        w.sleepsToRestore = c.sleepsToRestore;
        Harness h({w});
        h.windows().CloseProcessWindow(8);
        EXPECT_EQ(h.fake->Sleeps(), c.expectedSleeps) << c.name;
        EXPECT_EQ(h.fake->Calls(), c.expectedCalls) << c.name;
    }
}

// Handle 0 is what the searches return for no match, so their result can be passed on without a
// check.
TEST(WindowClose, IgnoresTheNullHandle) {
    Harness h({Titled(8, "module")});
    h.windows().CloseProcessWindow(0);
    EXPECT_TRUE(h.fake->Calls().empty());
    EXPECT_EQ(h.fake->Sleeps(), 0);
}

TEST(ModuleWindows, CutTheProgramAtItsFirstDotAndActOnTheFoundWindow) {
    // The third program path is cut to "c:\ew", which window 2 holds in its title together with
    // "startstop.d". Without the cut, "c:\ew.v6\bin\startstop" would match no title here.
    const std::vector<FakeWindow> windows = {Titled(1, "statmgr statmgr.d"),
                                             Titled(2, "c:\\ew startstop.d"),
                                             Titled(3, "PICK_EW pick_ew.d")};
    struct Case {
        const char* name;
        std::string program;
        std::string inputFile;
        std::vector<std::string> minimizeCalls;
        std::vector<std::string> showCalls;
    };
    const std::vector<Case> cases = {
        {"no dot", "pick_ew", "pick_ew.d", {"minimize 3"}, {"restore 3", "front 3"}},
        {"extension dropped", "Pick_EW.exe", "pick_ew.d", {"minimize 3"}, {"restore 3", "front 3"}},
        {"dot in a directory cuts there",
         "c:\\ew.v6\\bin\\startstop",
         "startstop.d",
         {"minimize 2"},
         {"restore 2", "front 2"}},
        {"window not found", "binder_ew", "binder_ew.d", {}, {}},
    };
    for (const Case& c : cases) {
        Harness minimize(windows);
        MinimizeModuleWindow(minimize.windows(), c.program, c.inputFile);
        EXPECT_EQ(minimize.fake->Calls(), c.minimizeCalls) << c.name;

        // A second harness keeps the calls of the two actions apart. Showing restores the window
        // first and then brings it to the front, and the expected calls fix that order.
        Harness show(windows);
        ShowModuleWindow(show.windows(), c.program, c.inputFile);
        EXPECT_EQ(show.fake->Calls(), c.showCalls) << c.name;
    }
}

// The order is that of the module list, not of the windows: window 3 is minimised before window 1
// because its module is named first. A module without a window, here pick_ew, is skipped and the
// rest still follow.
TEST(ModuleWindows, MinimizeAllActsOnEveryModuleInOrder) {
    const std::vector<ModuleWindowName> modules = {
        {"startstop_nt.exe", "startstop_nt.d"},
        {"pick_ew", "pick_ew.d"},
        {"statmgr", "statmgr.d"},
    };
    Harness none({Titled(1, "xterm")});
    MinimizeAllModuleWindows(none.windows(), modules);
    EXPECT_TRUE(none.fake->Calls().empty());

    Harness some({Titled(1, "statmgr statmgr.d"), Titled(2, "xterm"),
                  Titled(3, "startstop_nt startstop_nt.d")});
    MinimizeAllModuleWindows(some.windows(), modules);
    EXPECT_EQ(some.fake->Calls(), (std::vector<std::string>{"minimize 3", "minimize 1"}));
}

// With no window to be found, closing handle 12 must return at once and not run through the 25
// waits, so the sleep count stays 0.
TEST(WindowBackends, NullBackendFindsNothingAndNeverWaits) {
    int sleeps = 0;
    qzWindows windows(MakeNullWindowBackend(), [&](std::chrono::milliseconds) { ++sleeps; });
    EXPECT_EQ(windows.Backend().Name(), "none");
    EXPECT_EQ(windows.FindWindowByTitle("", ""), 0u);
    EXPECT_EQ(windows.FindWindowByProcess(0, 0), 0u);
    EXPECT_TRUE(windows.TopWindowList().empty());
    EXPECT_FALSE(windows.IsWindow(12));
    EXPECT_FALSE(windows.MinimizeWindow(12));
    windows.CloseProcessWindow(12);
    MinimizeAllModuleWindows(windows, {{"pick_ew", "pick_ew.d"}});
    EXPECT_EQ(sleeps, 0);
}

TEST(WindowBackends, WithoutAReachableDisplayTheNullBackendIsChosen) {
    const char* saved = std::getenv("DISPLAY");
    // Copied because the setenv and unsetenv calls below may invalidate the text that getenv
    // returned.
    const std::string previous = saved ? saved : "";

    unsetenv("DISPLAY");
    EXPECT_EQ(MakeWindowBackend()->Name(), "none");
    setenv("DISPLAY", "", 1);
    EXPECT_EQ(MakeWindowBackend()->Name(), "none");
    // A display number that no server uses: the unix socket does not exist.
    setenv("DISPLAY", ":65000", 1);
    EXPECT_EQ(MakeWindowBackend()->Name(), "none");
    // Asked for directly, the X11 maker reports failure with a null pointer, while
    // MakeWindowBackend falls back to a usable backend.
    EXPECT_EQ(MakeX11WindowBackend(":65000"), nullptr);

    // The environment belongs to the whole process, so later tests would see the change. A
    // variable that was not set is removed again, not left empty.
    if (saved) {
        setenv("DISPLAY", previous.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

class WindowsDriveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id in the name keeps test runs going on at the same time out of each other's
        // directory.
        dir_ = std::filesystem::temp_directory_path() /
               ("kv_windows_drive_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_ / "sub");
    }
    // remove_all deletes a symbolic link itself and does not follow it, so the link to /proc made
    // below is removed without touching its target.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
};

TEST_F(WindowsDriveTest, FreeBytesAreTheSpaceLeftToUsers) {
    EXPECT_EQ(qzWindows::DriveFreeBytes(""), 0.0);
    EXPECT_EQ(qzWindows::DriveFreeBytes((dir_ / "missing").string()), 0.0);

    struct statvfs fs;
    ASSERT_EQ(statvfs(dir_.c_str(), &fs), 0);
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
    // 4096 bytes are 4096000 bytes. Both are converted first, so the product is computed in
    // floating point and can't overflow an integer.
    const double expected = static_cast<double>(fs.f_bavail) * static_cast<double>(fs.f_frsize);
    // Other programs write to the same file system meanwhile.
    EXPECT_NEAR(qzWindows::DriveFreeBytes(dir_.string()), expected, 64.0 * 1024 * 1024);
    // On a nearly full disk the tolerance of 64 MiB would also accept 0, the result for a missing
    // path, so a positive value is asked for separately.
    EXPECT_GT(qzWindows::DriveFreeBytes(dir_.string()), 0.0);
}

TEST_F(WindowsDriveTest, RootIsTheMountPointOfTheNearestExistingAncestor) {
    // The mount point of the temporary directory differs between machines, so it is taken from the
    // function and the paths below it are compared with that. Only "/" and /proc are expected by
    // name.
    const std::string tempRoot = qzWindows::DriveRoot(dir_.string());
    EXPECT_EQ(tempRoot, qzWindows::DriveRoot(std::filesystem::temp_directory_path().string()));
    EXPECT_EQ(qzWindows::DriveRoot((dir_ / "sub").string()), tempRoot);
    EXPECT_EQ(qzWindows::DriveRoot((dir_ / "missing" / "deeper").string()), tempRoot);
    EXPECT_EQ(qzWindows::DriveRoot("/"), "/");
    EXPECT_EQ(qzWindows::DriveRoot("/proc/self/fd"), "/proc");
    EXPECT_EQ(qzWindows::DriveRoot("/proc/no-such-entry/x"), "/proc");

    // Relative paths, and the empty path, are taken from the current directory.
    const auto cwd = std::filesystem::current_path();
    // The current directory is shared by the whole process. Under /proc even a missing relative
    // path must climb to /proc, and from dir_ the name "sub" must give the same root as its
    // absolute path.
    std::filesystem::current_path("/proc");
    EXPECT_EQ(qzWindows::DriveRoot(""), "/proc");
    EXPECT_EQ(qzWindows::DriveRoot("no-such-dir/x"), "/proc");
    std::filesystem::current_path(dir_);
    EXPECT_EQ(qzWindows::DriveRoot("sub"), tempRoot);
    // Goes back before TearDown deletes dir_, which would otherwise leave the process in a
    // directory that no longer exists.
    std::filesystem::current_path(cwd);

    // A symbolic link is followed to the file system that holds its target.
    std::filesystem::create_directory_symlink("/proc", dir_ / "link");
    EXPECT_EQ(qzWindows::DriveRoot((dir_ / "link").string()), "/proc");
}

}  // namespace
}  // namespace korvane
