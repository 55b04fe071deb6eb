// The configuration-file buttons and the directory chooser, on real folders
// and a fake window system.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../windows/FakeWindowBackend.h"
#include "views/ChooseDir.h"
#include "views/ConfigFiles.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::FakeWindowBackend;

// Tests the opening of configuration files in an editor, the copying of today's log to the name it
// is viewed under, and the directory chooser. Files and folders are real and live in a scratch
// directory that goes away with its object, while windows are faked and message boxes recorded. In
// the editor tests the list of fake windows, the table of parent processes and the recorded starts
// together show whether a window was raised or a new editor started. The chooser is driven as a
// user would: pick a drive, open a folder or type a path, then confirm.
class ScratchDir {
  public:
    ScratchDir() {
        // The counter gives several objects in one process separate paths; the process id does the
        // same across processes.
        path_ = fs::temp_directory_path() /
                ("korvane-views-" + std::to_string(getpid()) + "-" + std::to_string(++count_));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        // Entries cannot be removed from a folder without write permission, so the owner's rights
        // are added back first. The error_code forms are used because an exception leaving a
        // destructor would end the program.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    std::string str() const { return path_.string(); }

  private:
    fs::path path_;
    static inline int count_ = 0;
};

class EditFileTest : public ::testing::Test {
  protected:
    EditFileTest() {
        auto backend = std::make_unique<FakeWindowBackend>();
        // The raw pointer is taken before ownership moves into windows, and is valid for as long
        // as that object lives.
        fake = backend.get();
        windows = std::make_unique<qzWindows>(std::move(backend), [](auto) {});
    }
    // Builds a ConfigFiles whose process starter just records the command and hands out ids from
    // 500 upwards. Its callbacks hold the fixture's address, so the result must not outlive the
    // test. With starts set to false the start fails and a reason is given.
    ConfigFiles Files(std::vector<std::string> editor, bool starts = true) {
        ConfigFiles files(
            *windows,
            [this, starts](const std::vector<std::string>& argv, std::string& why, int& pid) {
                started.push_back(argv);
                if (!starts) {
                    why = "no such program";
                }
                pid = nextPid++;
                return starts;
            },
            std::move(editor));
        files.SetParentLookup([this](int pid) {
            auto it = parents.find(pid);
            // A process missing from the table gets parent 1, so it does not count as a descendant
            // of a started editor or of a module.
            return it == parents.end() ? 1 : it->second;
        });
        return files;
    }
    FakeWindowBackend* fake = nullptr;
    std::unique_ptr<qzWindows> windows;
    std::vector<std::vector<std::string>> started;
    int nextPid = 500;
    std::map<int, int> parents;
};

// A module running in a terminal: the terminal (100) titled with the
// module's program and input file, the module (101) below it.
const std::vector<ModuleWindowOwner> kModules = {{101, "kv-module", "pick_ew.d"}};

TEST_F(EditFileTest, TheEditorStartedForTheFileIsBroughtForwardNeverAModulesWindow) {
    // The console window belongs to 100 and the module is 101, so the parent table is what ties
    // the window to the module.
    parents[101] = 100;
    fake->windows = {{11, "kv-module pick_ew.d", 100}};
    ConfigFiles files = Files({"xterm", "-e", "vi"});
    std::string why;
    // The console's title holds the file name: it is still no editor.
    EXPECT_TRUE(files.EditFile("/params", "pick_ew.d", why, kModules));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], (std::vector<std::string>{"xterm", "-e", "vi", "/params/pick_ew.d"}));
    EXPECT_TRUE(fake->calls.empty());
    // The editor's window (of a process below the one started, 500) comes
    // forward on the second press; no second editor starts.
    parents[501] = 500;
    // The title "vi" lacks the file name, so the window can be recognised just by its process: 501
    // leads to 500, the id given to the first start.
    fake->windows.push_back({21, "vi", 501});
    EXPECT_TRUE(files.EditFile("/params", "pick_ew.d", why, kModules));
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(fake->calls, (std::vector<std::string>{"restore 21", "front 21"}));
    // Another file gets an editor of its own.
    fake->calls.clear();
    EXPECT_TRUE(files.EditFile("/params", "earthworm.d", why, kModules));
    EXPECT_EQ(started.size(), 2u);
    EXPECT_TRUE(fake->calls.empty());
}

// A window not started from here counts when its title holds both the file name and the editor's
// program name without its folder: "/usr/bin/gedit" matches "gedit". The module rows hold both
// too, yet lose to the module check. Process 60 is no module's, so that row rests on the module's
// program and input file in the title.
TEST_F(EditFileTest, AWindowTitledWithTheFileAndTheEditorsNameCountsUnlessAModulesOwn) {
    struct Case {
        const char* what;
        FakeWindowBackend::Window window;
        bool taken;
    };
    const Case cases[] = {
        {"editor's title", {4, "earthworm.d (/params) - gedit", 40}, true},
        {"file name alone", {3, "less earthworm.d", 30}, false},
        {"module's process", {5, "gedit earthworm.d", 101}, false},
        {"module's title", {6, "gedit: kv-module.exe pick_ew.d earthworm.d", 60}, false},
    };
    for (const Case& c : cases) {
        fake->windows = {c.window};
        fake->calls.clear();
        started.clear();
        std::string why;
        // A new ConfigFiles for each row keeps an editor started for an earlier row from being
        // remembered.
        EXPECT_TRUE(Files({"/usr/bin/gedit"}).EditFile("/params", "earthworm.d", why, kModules));
        // Raising and starting exclude one another: a taken window means no start and some window
        // calls, and the reverse otherwise.
        EXPECT_EQ(started.empty(), c.taken) << c.what;
        EXPECT_EQ(!fake->calls.empty(), c.taken) << c.what;
    }
    // An absolute name is opened as it stands.
    std::string why;
    fake->windows.clear();
    started.clear();
    EXPECT_TRUE(Files({"gedit"}).EditFile("/params", "/elsewhere/pick_ew.d", why));
    EXPECT_EQ(started[0], (std::vector<std::string>{"gedit", "/elsewhere/pick_ew.d"}));
}

TEST_F(EditFileTest, AnEditorThatCannotStartIsReported) {
    std::string why;
    EXPECT_FALSE(Files({"no-such-editor"}, false).EditFile("/params", "earthworm.d", why));
    EXPECT_EQ(why, "no such program");
    std::string reason;
    int pid = 0;
    // From here on real processes are used. A program that cannot be run must be reported to the
    // caller with its name in the reason, and the id stays 0.
    EXPECT_FALSE(StartDetached({"/nonexistent/editor", "x"}, reason, pid));
    EXPECT_NE(reason.find("/nonexistent/editor"), std::string::npos) << reason;
    EXPECT_EQ(pid, 0);
    // "true" has no folder, so it must be found through the search path.
    EXPECT_TRUE(StartDetached({"true"}, reason, pid));
    EXPECT_GT(pid, 0);
    EXPECT_EQ(ParentProcess(getpid()), getppid());
    EXPECT_EQ(ParentProcess(-1), 0);
}

TEST(EditorCommandTest, KorvaneEditorThenVisualThenXdgOpen) {
    // The two blanks before "file" must not produce an empty argument.
    setenv("KORVANE_EDITOR", "xterm -T  file -e vi", 1);
    setenv("VISUAL", "emacs", 1);
    EXPECT_EQ(EditorCommand(), (std::vector<std::string>{"xterm", "-T", "file", "-e", "vi"}));
    unsetenv("KORVANE_EDITOR");
    EXPECT_EQ(EditorCommand(), (std::vector<std::string>{"emacs"}));
    // A value of blanks alone counts as unset, so the choice falls through to xdg-open.
    setenv("VISUAL", " ", 1);
    EXPECT_EQ(EditorCommand(), (std::vector<std::string>{"xdg-open"}));
    unsetenv("VISUAL");
}

TEST(LogViewTest, TodaysLogIsCopiedToTheViewName) {
    // A trailing ".d" is dropped before the number and ".log" are added; a name without it is kept
    // whole.
    EXPECT_EQ(LogViewName("statmgr.d", 7), "statmgr7.log");
    EXPECT_EQ(LogViewName("pick_ew", 3), "pick_ew3.log");
    ScratchDir logs;
    // The source carries the date as a suffix, 22 March 2003 as _20030322, and must match the day
    // passed in.
    std::ofstream(logs / "statmgr7.log_20030322") << "today\n";
    const DateTime today = DateTime::FromParts(2003, 3, 22, 14, 3, 9);
    ASSERT_TRUE(CopyTodaysLog(logs.str(), "statmgr7.log", today));
    std::ifstream copy(logs / "statmgr7.log");
    std::string line;
    std::getline(copy, line);
    EXPECT_EQ(line, "today");
    EXPECT_FALSE(CopyTodaysLog(logs.str(), "none7.log", today));
}

TEST(ChooseDirTest, OkWithoutAClickAnswersWhatTheListsOpenedWith) {
    ScratchDir root;
    fs::create_directories(root / "b");
    fs::create_directories(root / "a");
    fs::create_directories(root / ".hidden");
    std::ofstream(root / "z.dat") << "x";
    fs::create_symlink(root / "a", root / "link");
    RecordingMessageBox box;
    ChooseDir chooser(box, {"/", root.str()}, root.str());
    chooser.Choice(2);
    chooser.FormCaption("Choose new directory");
    EXPECT_EQ(chooser.ChoiceText(), root.str());
    // The names come sorted, without the hidden folder and without the link, although that points
    // to a folder.
    EXPECT_EQ(chooser.Subdirectories(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(chooser.Files(), (std::vector<std::string>{"z.dat"}));
    auto answer = chooser.Ok();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->drive, root.str());
    EXPECT_EQ(answer->directory, root.str());
    EXPECT_EQ(answer->file, "");
    EXPECT_TRUE(box.shown.empty());
}

TEST(ChooseDirTest, AnotherDriveShowsItsRootUntilADirectoryIsOpened) {
    ScratchDir root;
    fs::create_directories(root / "sub");
    RecordingMessageBox box;
    ChooseDir chooser(box, {"/", root.str()}, "/");
    chooser.Choice(2);
    ASSERT_TRUE(chooser.ChooseDrive(root.str()));
    // A newly chosen drive shows its root with a slash at the end, and an opened directory shows
    // its path without one.
    EXPECT_EQ(chooser.ChoiceText(), root.str() + "/");
    ASSERT_TRUE(chooser.OpenDirectory(root / "sub"));
    EXPECT_EQ(chooser.ChoiceText(), root / "sub");
    // A drive that cannot be opened keeps the previous drive and directory.
    EXPECT_FALSE(chooser.ChooseDrive(root / "gone"));
    EXPECT_EQ(chooser.Drive(), root.str());
    EXPECT_EQ(chooser.Directory(), root / "sub");
    // Mode 3: a clicked file joins the open directory.
    chooser.Choice(3);
    chooser.ClickFile("trace.dat");
    EXPECT_EQ(chooser.ChoiceText(), root / "sub/trace.dat");
    EXPECT_FALSE(chooser.TypeChoice("/typed")) << "typing needs CanCreateFolder";
}

TEST(ChooseDirTest, SetPathAndFolderCreationFailures) {
    ScratchDir root;
    RecordingMessageBox box;
    ChooseDir chooser(box, {"/", root.str()}, root.str());
    chooser.SetPath("server/share/data", 2);
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].text, "server/share/data does not exist");
    // The chooser was opened on the scratch folder, so "/" shows that a failed SetPath still moves
    // the drive.
    EXPECT_EQ(chooser.Drive(), "/");

    chooser.Choice(2);
    chooser.SetCanCreateFolder(true);
    // Neither "new" nor "deeper" exists yet, so Ok has to create both levels.
    ASSERT_TRUE(chooser.TypeChoice(root / "new/deeper"));
    auto made = chooser.Ok();
    ASSERT_TRUE(made.has_value());
    EXPECT_TRUE(fs::is_directory(root / "new/deeper"));
    EXPECT_EQ(made->directory, root / "new/deeper");

    if (geteuid() != 0) {  // root may write anywhere
        fs::create_directories(root / "locked");
        // Without the write bit the folder can be entered and listed, but nothing can be created
        // in it.
        fs::permissions(root / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        chooser.TypeChoice(root / "locked/child");
        EXPECT_FALSE(chooser.Ok().has_value());
        EXPECT_EQ(box.shown.back().text, "Unable to create directory");
    }
    std::ofstream(root / "plain") << "x";
    chooser.TypeChoice(root / "plain/child");  // below a file: never creatable
    EXPECT_FALSE(chooser.Ok().has_value());
    EXPECT_EQ(box.shown.back().text, "Unable to create directory");
}

TEST(ChooseDirTest, DrivesAreTheMountPointsThatHoldFiles) {
    std::vector<std::string> drives = MountedDrives();
    ASSERT_FALSE(drives.empty());
    EXPECT_EQ(std::count(drives.begin(), drives.end(), "/"), 1);
    EXPECT_EQ(std::count(drives.begin(), drives.end(), "/proc"), 0);
    EXPECT_EQ(std::count(drives.begin(), drives.end(), "/sys"), 0);
    EXPECT_EQ(DriveOf("/proc/self", {"/", "/proc"}), "/proc");
    // A mount point must match whole path parts. "/procfoo" begins with the letters of "/proc" but
    // is not below it, so it belongs to "/".
    EXPECT_EQ(DriveOf("/procfoo", {"/", "/proc"}), "/");
}

}  // namespace
}  // namespace korvane
