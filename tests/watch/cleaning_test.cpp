#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "../foundations/Unprivileged.h"
#include "WatchFixture.h"

namespace korvane::testing {
namespace {

// A decimal megabyte, the unit in which the disk alarm prints free space. It is a double, so sizes
// built from it are cast to off_t for MakeFile.
constexpr double kMB = 1000000.0;

// Files a.dat, b.dat, ... in dir, oldest first, one hour apart.
std::vector<std::string> MakeAged(const std::string& dir, int count, double newestEpoch,
                                  off_t length = 10) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        std::string path = dir + "/" + static_cast<char>('a' + i) + ".dat";
        // The last file gets newestEpoch itself and each one before it an hour less: with count 5,
        // a.dat is 4 hours older than e.dat. Distinct times leave no tie that could change which
        // file goes first.
        MakeFile(path, length, newestEpoch - (count - 1 - i) * 3600.0);
        paths.push_back(path);
    }
    return paths;
}

// Answers in the order of paths, so after MakeAged the expected vectors read from oldest to
// newest. Exists does not follow links, so a dangling link would count as present.
std::vector<bool> Present(const std::vector<std::string>& paths) {
    std::vector<bool> present;
    for (const std::string& path : paths) {
        present.push_back(Exists(path));
    }
    return present;
}

TEST_F(WatchTest, SingleFileIsNeverDeletedWhateverTheLimits) {
    auto dir = Watch(scratch_.path());
    MakeFile(scratch_ / "only.dat", 1000, DaysAgo(400));
    // All four limits are switched on with values a lone file breaks: 0 bytes, 0 files, 1 day
    // against an age of 400, and 1e18 bytes to leave free where the fake drive reports 1e12.
    dir->MonitorDirSpace = dir->MonitorFileNumber = dir->MonitorFileAge = true;
    dir->MonitorBasedOnDriveSpace = true;
    dir->MaxDirSpace = 0;
    dir->MaxFilesToKeep = 0;
    dir->MaxFileAge = 1;
    dir->DeleteDriveLeft = 1e18;
    EXPECT_EQ(page_.CleanDirectory(1), WatchedDirectoryPage::Outcome::Cleaned);
    EXPECT_TRUE(Exists(scratch_ / "only.dat"));
    // Deleting nothing still counts as a completed cleaning, so the record is stamped.
    EXPECT_GT(dir->dtLastProcessed, DirProperties::NeverProcessed());
}

TEST_F(WatchTest, FileCountZeroKeepsOnlyTheNewest) {
    auto dir = Watch(scratch_.path());
    auto files = MakeAged(scratch_.path(), 5, DaysAgo(1));
    dir->MonitorFileNumber = true;
    // Zero is a valid limit, unlike a negative one, and still spares the newest file: four of the
    // five go and e.dat stays.
    dir->MaxFilesToKeep = 0;
    page_.CleanDirectory(1);
    EXPECT_EQ(Present(files), (std::vector<bool>{false, false, false, false, true}));
}

TEST_F(WatchTest, SizeLimitDeletesOldestUntilUnderTheLimit) {
    auto dir = Watch(scratch_.path());
    std::vector<std::string> files;
    const off_t sizes[] = {400, 300, 200, 100};
    for (int i = 0; i < 4; ++i) {
        files.push_back(scratch_ / ("f" + std::to_string(i)));
        // Ages run from 10 days for f0 down to 7 for f3, so the largest file is also the oldest.
        // The files are sparse and take up almost no disk space.
        MakeFile(files.back(), static_cast<off_t>(sizes[i] * kMB), DaysAgo(10 - i));
    }
    dir->MonitorDirSpace = true;
    // The four files make 1000 MB. Deleting f0 leaves 600, still over 500; deleting f1 leaves 300,
    // so the walk stops and f2 and f3 stay.
    dir->MaxDirSpace = 500 * kMB;
    page_.CleanDirectory(1);
    EXPECT_EQ(Present(files), (std::vector<bool>{false, false, true, true}));
}

TEST_F(WatchTest, ReadOnlyOldestFileStaysAndYoungerOnesGoInstead) {
    auto dir = Watch(scratch_.path());
    auto files = MakeAged(scratch_.path(), 4, DaysAgo(1), static_cast<off_t>(100 * kMB));
    // Unlinking needs write permission on the directory, not on the file, so this mode alone would
    // not prevent the deletion; the cleaning itself has to respect it. Changing the mode leaves
    // the modification time alone, so a.dat remains the oldest.
    chmod(files[0].c_str(), 0444);
    dir->MonitorDirSpace = true;
    // The total is 400 MB. a.dat is passed over but still counts, so b.dat brings it to 300 and
    // c.dat to 200, which is under 250; d.dat is not needed.
    dir->MaxDirSpace = 250 * kMB;
    page_.CleanDirectory(1);
    EXPECT_EQ(Present(files), (std::vector<bool>{true, false, false, true}));
}

TEST_F(WatchTest, AgeBoundaryAndTheWalkEndsAtTheFirstYoungFile) {
    struct Case {
        const char* name;
        std::vector<double> ageSeconds;  // oldest first
        std::vector<bool> kept;
    };
    const double day = 86400;
    // With a limit of 30 days, one second over is too old and one hour under is not. In the second
    // case the newest file is 31 days old and stays all the same, because the age pass spares the
    // newest.
    const Case cases[] = {
        {"boundary", {40 * day, 30 * day + 1, 30 * day - 3600, day}, {false, false, true, true}},
        {"all old, newest kept", {40 * day, 35 * day, 31 * day}, {false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch tree;
        // Removing the previous case's record makes the new one number 1 again, the number
        // CleanDirectory is given below. In the first round the list is still empty.
        page_.Dirs().Remove(1);
        auto dir = Watch(tree.path());
        dir->MonitorFileAge = true;
        dir->MaxFileAge = 30;
        std::vector<std::string> files;
        for (std::size_t i = 0; i < c.ageSeconds.size(); ++i) {
            files.push_back(tree / ("f" + std::to_string(i)));
            MakeFile(files.back(), 10, clock_.EpochSeconds() - c.ageSeconds[i]);
        }
        page_.CleanDirectory(1);
        EXPECT_EQ(Present(files), c.kept);
    }
}

// A limit below zero (a mistyped setting) deletes nothing: the cleaning is refused and says
// why. A negative age once made every fresh file "too old".
TEST_F(WatchTest, NegativeLimitsRefuseTheCleaning) {
    struct Case {
        const char* name;
        std::function<void(DirProperties&)> set;
        std::string why;
    };
    const Case cases[] = {
        {"age",
         [](DirProperties& d) {
             d.MonitorFileAge = true;
             // Taken literally, an age of -5 would put the cutoff five days after the clock's now,
             // so even a file one minute old would be past it.
             d.MaxFileAge = -5;
         },
         "MaxFileAge -5"},
        {"count",
         [](DirProperties& d) {
             d.MonitorFileNumber = true;
             // One below the lowest valid count: 0 is accepted and keeps the newest file, -1 is
             // refused.
             d.MaxFilesToKeep = -1;
         },
         "MaxFilesToKeep -1"},
        {"space",
         [](DirProperties& d) {
             d.MonitorDirSpace = true;
             d.MaxDirSpace = -1;
         },
         "MaxDirSpace -1"},
        {"drive",
         [](DirProperties& d) {
             d.MonitorBasedOnDriveSpace = true;
             d.DeleteDriveLeft = -1e9;
         },
         "DeleteDriveLeft -1000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch tree;
        page_.Dirs().Clear();
        auto dir = Watch(tree.path());
        c.set(*dir);
        // The newest file is a minute old and the others one and two hours older, so a cleaning
        // that went ahead with a negative limit would have something to delete.
        auto files = MakeAged(tree.path(), 3, clock_.EpochSeconds() - 60);
        EXPECT_EQ(page_.CleanDirectory(1), WatchedDirectoryPage::Outcome::Failed);
        EXPECT_EQ(Present(files), (std::vector<bool>{true, true, true}));
        // A refused cleaning leaves the stamp as it was, so the record does not look processed.
        EXPECT_EQ(dir->dtLastProcessed, DirProperties::NeverProcessed());
        // The message is searched for among all texts because others are shown around it. It names
        // the setting and its value, with -1e9 written out in full and no exponent.
        EXPECT_NE(std::find(view_.texts.begin(), view_.texts.end(),
                            "Disk cleaning error at " + clock_.Now().Text() + " for " +
                                tree.path() + ": negative limit " + c.why),
                  view_.texts.end());
    }
}

TEST_F(WatchTest, SubdirectoriesCountOnlyWhenIncluded) {
    for (bool include : {false, true}) {
        SCOPED_TRACE(include ? "included" : "excluded");
        Scratch tree;
        page_.Dirs().Remove(1);
        auto dir = Watch(tree.path());
        dir->MonitorFileNumber = true;
        dir->MaxFilesToKeep = 0;
        dir->IncludeSubdirectories = include;
        // When subfolders are included, the candidates are these four files and top-new is the
        // newest, so the other three go, however deep they lie. Otherwise only the two top files
        // compete and top-old goes.
        MakeFile(tree / "top-old", 10, DaysAgo(9));
        MakeFile(tree / "sub/deep-old", 10, DaysAgo(8));
        MakeFile(tree / "sub/deeper/deepest", 10, DaysAgo(7));
        MakeFile(tree / "top-new", 10, DaysAgo(1));
        fs::create_directories(tree / "empty");
        fs::create_directories(tree / "sub/inner-empty");
        // The oldest file in the tree, yet hidden, so it is no candidate. It also makes its folder
        // non-empty, which must keep the folder from being removed.
        MakeFile(tree / "hidden-only/.keep", 10, DaysAgo(30));

        page_.CleanDirectory(1);
        EXPECT_FALSE(Exists(tree / "top-old"));
        EXPECT_TRUE(Exists(tree / "top-new"));
        EXPECT_EQ(Exists(tree / "sub/deep-old"), !include);
        EXPECT_EQ(Exists(tree / "sub/deeper/deepest"), !include);
        EXPECT_EQ(Exists(tree / "empty"), !include);
        // Only immediate subfolders are removed, and only when really empty.
        EXPECT_TRUE(Exists(tree / "sub/inner-empty"));
        EXPECT_TRUE(Exists(tree / "hidden-only/.keep"));
        // What is left in the cleaning's reach: the new top file, and the
        // subfolders' files when they are not included.
        ASSERT_TRUE(dir->LastCleaning.has_value());
        EXPECT_TRUE(dir->LastCleaning->Succeeded);
        EXPECT_TRUE(dir->LastCleaning->FilesKnown);
        // The figure is the same in both rounds: top-new with its 10 bytes. Files in subfolders
        // that are not included do not enter it, and neither does the hidden .keep.
        EXPECT_EQ(dir->LastCleaning->Files, 1);
        EXPECT_EQ(dir->LastCleaning->Bytes, 10);
    }
}

TEST_F(WatchTest, MaskHiddenFilesAndOtherKindsAreLeftAlone) {
    auto dir = Watch(scratch_.path());
    // Upper case on purpose: a.dat must still match, so the mask ignores case.
    dir->FileMask = "*.DAT";
    dir->MonitorFileNumber = true;
    dir->MaxFilesToKeep = 0;
    MakeFile(scratch_ / "a.dat", 10, DaysAgo(9));
    MakeFile(scratch_ / ".b.dat", 10, DaysAgo(8));
    MakeFile(scratch_ / "c.log", 10, DaysAgo(7));
    // The name fits the mask but a FIFO is not a regular file. It carries the system's current
    // time, far later than the fixture's 2003 dates, so if it were counted it would be the newest
    // and e.dat would be deleted.
    ASSERT_EQ(mkfifo((scratch_ / "d.dat").c_str(), 0600), 0);
    MakeFile(scratch_ / "e.dat", 10, DaysAgo(1));
    page_.CleanDirectory(1);
    EXPECT_FALSE(Exists(scratch_ / "a.dat"));
    for (const char* kept : {".b.dat", "c.log", "d.dat", "e.dat"}) {
        EXPECT_TRUE(Exists(scratch_ / kept)) << kept;
    }
}

TEST_F(WatchTest, DriveSpacePassMayTakeEvenTheNewestFile) {
    auto dir = Watch(scratch_.path());
    auto files = MakeAged(scratch_.path(), 3, DaysAgo(1), static_cast<off_t>(10 * kMB));
    dir->MonitorBasedOnDriveSpace = true;
    // The fake drive goes on reporting 5 MB whatever is deleted, so the pass can reach its target
    // only by adding the sizes of deleted files to the first figure.
    drives_.free = 5 * kMB;
    dir->DeleteDriveLeft = 100 * kMB;  // 30 MB of files cannot free enough
    page_.CleanDirectory(1);
    EXPECT_EQ(Present(files), (std::vector<bool>{false, false, false}));

    files = MakeAged(scratch_.path(), 3, DaysAgo(1), static_cast<off_t>(10 * kMB));
    // After one file 5 + 10 = 15 is still short of 20; after the second the sum is 25, so the
    // newest file stays.
    dir->DeleteDriveLeft = 20 * kMB;  // 5 + 10 + 10 reaches 20 after two files
    page_.CleanDirectory(1);
    EXPECT_EQ(Present(files), (std::vector<bool>{false, false, true}));
}

TEST_F(WatchTest, ArchiveStyleOneCountsAndDeletesOnlyFilesWithoutAttributes) {
    auto dir = Watch(scratch_.path());
    auto files = MakeAged(scratch_.path(), 5, DaysAgo(1));
    // Setting the first bit doubles as the probe for extended attribute support. Without it the
    // style cannot be tested on this file system, so the test is skipped instead of failing.
    if (!SetArchiveBit(files[0], true)) {
        GTEST_SKIP() << "no user extended attributes here: " << std::strerror(errno);
    }
    ASSERT_TRUE(SetArchiveBit(files[1], false));  // present but clear
    chmod(files[2].c_str(), 0444);
    dir->DeleteArchiveStyle = 1;
    dir->MonitorFileNumber = true;
    // a.dat has the archive bit and c.dat is read-only, so neither is counted nor deleted. Of the
    // three that remain, two must go to leave one: b.dat, whose attribute is present but clear,
    // and d.dat.
    dir->MaxFilesToKeep = 1;  // candidates b, d, e
    page_.CleanDirectory(1);
    EXPECT_EQ(Present(files), (std::vector<bool>{true, false, true, false, true}));
}

TEST_F(WatchTest, ArchiveStyleTwoTakesArchivedFilesFirst) {
    struct Case {
        int32_t keep;
        std::vector<bool> kept;
        bool alarm;
    };
    // a carries the archive bit (not yet archived); b and c are archived.
    const Case cases[] = {
        {2, {true, false, false, true}, false},
        {1, {false, false, false, true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keep);
        Scratch tree;
        page_.Dirs().Remove(1);
        // The recorder belongs to the fixture and outlives the round, so mail from an earlier case
        // would spoil the count below.
        status_.sent.clear();
        auto dir = Watch(tree.path());
        auto files = MakeAged(tree.path(), 4, DaysAgo(1));
        if (!SetArchiveBit(files[0], true)) {
            GTEST_SKIP() << "no user extended attributes here: " << std::strerror(errno);
        }
        dir->DeleteArchiveStyle = 2;
        dir->NotifyIfNonArchivedDeleted = true;
        dir->MonitorFileNumber = true;
        dir->MaxFilesToKeep = c.keep;
        page_.CleanDirectory(1);
        EXPECT_EQ(Present(files), c.kept);
        ASSERT_EQ(status_.sent.size(), c.alarm ? 1u : 0u);
        if (c.alarm) {
            EXPECT_EQ(status_.sent[0].subject, "Non-archived files deleted");
            EXPECT_EQ(status_.sent[0].lines,
                      std::vector<std::string>{
                          "Non-archived files are being deleted from directory " + tree.path()});
        }
    }
}

TEST_F(WatchTest, MissingDirectoryShowsTheErrorAndTheOthersAreStillCleaned) {
    auto missing = Watch(scratch_ / "gone");
    auto present = Watch(scratch_ / "here");
    auto files = MakeAged(scratch_ / "here", 3, DaysAgo(1));
    // The fake drive reports 1e12 bytes free, below this point, so a disk alarm is due for each
    // record.
    missing->SendEmailPoint = present->SendEmailPoint = 2e12;  // drive "short" for both
    present->MonitorFileNumber = true;
    present->MaxFilesToKeep = 1;

    page_.CleanAllDirectories();
    const std::string errorText =
        "Disk cleaning error at " + clock_.Now().Text() + " for " + scratch_ / "gone";
    EXPECT_NE(std::find(view_.texts.begin(), view_.texts.end(), errorText), view_.texts.end());
    // The failed directory keeps its old stamp, while its LastCleaning summary below is filled in,
    // so a failure can be told from a cleaning that never ran.
    EXPECT_EQ(missing->dtLastProcessed, DirProperties::NeverProcessed());
    EXPECT_EQ(present->dtLastProcessed, clock_.Now());
    EXPECT_EQ(Present(files), (std::vector<bool>{false, false, true}));
    // The disk alarm is checked for both, the failed one included.
    EXPECT_EQ(status_.sent.size(), 2u);
    EXPECT_EQ(view_.texts.front(), "Cleaning " + scratch_ / "gone/*.*" + " at " +
                                       clock_.Now().Text(DateTimeFormat::Hhmmss));
    // The closing empty text clears the progress line once the round is over.
    EXPECT_EQ(view_.texts.back(), "");

    // The summaries a monitoring system reads: a failure without file
    // figures, a success with what was left.
    ASSERT_TRUE(missing->LastCleaning && present->LastCleaning);
    EXPECT_FALSE(missing->LastCleaning->Succeeded);
    EXPECT_FALSE(missing->LastCleaning->FilesKnown);
    EXPECT_EQ(missing->LastCleaning->EpochSeconds, clock_.EpochSeconds());
    EXPECT_EQ(missing->LastCleaning->DriveFreeBytes, drives_.free);
    EXPECT_TRUE(present->LastCleaning->Succeeded);
    // Three files of 10 bytes with one to keep: two deleted, 20 bytes, and one left, 10 bytes. The
    // log lines below repeat these figures.
    EXPECT_EQ(present->LastCleaning->Files, 1);
    EXPECT_EQ(present->LastCleaning->Bytes, 10);
    EXPECT_EQ(present->LastCleaning->DriveFreeBytes, drives_.free);
    // The log says what each cleaning deleted.
    EXPECT_EQ(logged_,
              (std::vector<std::string>{
                  "Cleaning of " + scratch_ / "gone" + " failed; it deleted 0 files, 0 bytes",
                  "Cleaning of " + scratch_ / "here" +
                      " deleted 2 files, 20 bytes; 1 file, 10 bytes left"}));
}

// Files that vanish are passed over, but a watched directory that is not
// there or cannot be read is still a failure.
TEST_F(WatchTest, WatchedDirectoryMissingOrUnreadableFailsTheCleaning) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    const Case cases[] = {
        {"missing", [](const std::string&) {}},
        {"a file", [](const std::string& path) { MakeFile(path, 10, 0); }},
        {"a dangling link", [](const std::string& path) { fs::create_symlink("nowhere", path); }},
        {"unreadable",
         [](const std::string& path) {
             MakeFile(path + "/a.dat", 10, 0);
             MakeFile(path + "/b.dat", 10, 0);
             // The owner may enter and write but not read, so files can be reached by name while
             // the directory cannot be listed.
             ASSERT_EQ(chmod(path.c_str(), 0311), 0);
         }},
    };
    // Other users need to pass through the scratch directory to reach the case paths, which is
    // what the execute bits give.
    ASSERT_EQ(chmod(scratch_.path().c_str(), 0711), 0);
    // Root is not held back by permission bits, so the unreadable case means something only when
    // the cleaning runs as an ordinary user.
    KV_SKIP_WITHOUT_UNPRIVILEGED_CHILD();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name doubles as the file name, so the cases do not get in each other's way
        // inside one scratch tree.
        const std::string path = scratch_ / c.name;
        page_.Dirs().Clear();
        auto dir = Watch(path);
        dir->MonitorFileNumber = true;
        dir->MaxFilesToKeep = 0;
        c.make(path);
        // The checks are returned as a code instead of being asserted inside the lambda: 1 for a
        // wrong outcome, 2 for a missing error text, 0 when both hold.
        int outcome = InUnprivilegedChild([&] {
            if (page_.CleanDirectory(1) != WatchedDirectoryPage::Outcome::Failed) {
                return 1;
            }
            return view_.texts.back().starts_with("Disk cleaning error at ") ? 0 : 2;
        });
        EXPECT_EQ(outcome, 0);
    }
}

TEST_F(WatchTest, DiskAlarmTextAndThreshold) {
    auto dir = Watch(scratch_.path());
    drives_.root = "/data";
    drives_.free = 122.5 * kMB;
    page_.CleanDirectory(1);  // SendEmailPoint 0: never
    EXPECT_TRUE(status_.sent.empty());
    // The alarm needs free space strictly below the point; equal is not enough.
    dir->SendEmailPoint = 122.5 * kMB;  // not below the point
    page_.CleanDirectory(1);
    EXPECT_TRUE(status_.sent.empty());
    dir->SendEmailPoint = 1000 * kMB;
    page_.CleanDirectory(1);
    ASSERT_EQ(status_.sent.size(), 1u);
    EXPECT_EQ(status_.sent[0].subject, "Disk /data filling");
    // The expected text gives 122.5 MB as 122, without the fraction and after two spaces.
    EXPECT_EQ(status_.sent[0].lines,
              std::vector<std::string>{"Drive /data reports only  122 Mbytes available"});
}

// The first tick, a minute after loading, cleans whatever the hour and minute (a start just
// after midnight once waited for 01:03); later ticks clean once per clock hour from minute 3.
TEST_F(WatchTest, ScheduleCleansOnTheFirstTickThenOncePerHourFromMinuteThree) {
    auto dir = Watch(scratch_.path());
    struct Tick {
        // For example, 10:01 is a first tick and cleans, which uses up hour 10, so 10:03 does
        // nothing; 11:02 is too early and 11:03 cleans again.
        int hour, minute;
        bool cleans;
    };
    const struct {
        const char* start;
        std::vector<Tick> ticks;
        int lastHour;
    } cases[] = {
        {"just after midnight",
         {{0, 1, true}, {0, 5, false}, {0, 59, false}, {1, 2, false}, {1, 3, true}},
         1},
        {"at the end of hour 0", {{0, 59, true}, {1, 2, false}, {1, 3, true}}, 1},
        {"before minute 3",
         {{10, 1, true},
          {10, 2, false},
          {10, 3, false},
          {10, 4, false},
          {11, 2, false},
          {11, 3, true},
          {11, 4, false}},
         11},
        {"after minute 3", {{10, 30, true}, {10, 59, false}, {11, 3, true}}, 11},
        {"at 23:59", {{23, 59, true}, {0, 2, false}, {0, 3, true}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        // A new page for each case, because whether a first tick has happened is remembered by the
        // page. The record is shared, so its stamp carries over from case to case.
        WatchedDirectoryPage page(Services());
        page.Dirs().Append(dir);
        for (const Tick& tick : c.ticks) {
            SCOPED_TRACE(std::to_string(tick.hour) + ":" + std::to_string(tick.minute));
            // The date stays the same even when the hour passes from 23 to 0, so the clock steps
            // back there and the tick must still clean.
            clock_.SetNow(DateTime::FromParts(2003, 3, 23, tick.hour, tick.minute, 30));
            const DateTime before = dir->dtLastProcessed;
            page.TimerTick();
            // A cleaning stamps the record with the clock's now, and successive cleanings in these
            // tables fall at different times, so a changed stamp shows that this tick cleaned.
            EXPECT_EQ(dir->dtLastProcessed != before, tick.cleans);
        }
        EXPECT_EQ(page.LastCleanHour(), c.lastHour);
    }
    EXPECT_EQ(view_.busyChanges.front(), true);
    EXPECT_EQ(view_.busyChanges.back(), false);
}

TEST_F(WatchTest, AddDeleteAndTheWatchList) {
    struct Chooser final : DirectoryChooser {
        void Open(int c, const std::string& cap) override {
            choice = c;
            caption = cap;
        }
        void Close() override { ++closes; }
        int choice = 0, closes = 0;
        std::string caption;
    } chooser;
    struct Dialog final : PropertiesDialog {
        void Open(std::shared_ptr<DirProperties> r) override { record = r; }
        // Holding the shared pointer lets the test check which record the dialog was opened on by
        // identity, not by content.
        std::shared_ptr<DirProperties> record;
    } dialog;
    WatchServices services = Services();
    // Services() sets neither the chooser nor the dialog, so they are added before a separate page
    // is built from the services.
    services.chooser = &chooser;
    services.properties = &dialog;
    WatchedDirectoryPage page(services);

    page.AddDirectory();
    EXPECT_EQ(chooser.choice, 2);
    EXPECT_EQ(chooser.caption, "Choose new directory");
    EXPECT_FALSE(view_.windowEnabled);
    // Confirming the chooser appends the record, saves, refreshes the list and moves straight on
    // to the properties dialog, so the main window stays disabled until that is closed as well.
    page.ChooserOk("/data");
    EXPECT_EQ(page.Dirs().Count(), 1u);
    EXPECT_EQ(dialog.record, page.Dirs().Item(1));
    EXPECT_EQ(view_.rows, std::vector<std::string>{"/data/*.*"});
    EXPECT_EQ(saver_.saves, 1);  // saved before the operator edits it
    EXPECT_FALSE(view_.windowEnabled);
    page.PropertiesOk();
    EXPECT_TRUE(view_.windowEnabled);
    EXPECT_EQ(saver_.saves, 2);

    // Already watched with "*.*": the dialog opens on a record that is not kept.
    page.AddDirectory();
    page.ChooserOk("/data");
    EXPECT_EQ(page.Dirs().Count(), 1u);
    EXPECT_NE(dialog.record, page.Dirs().Item(1));
    page.PropertiesCancel();
    // One more save than before, over ChooserOk and PropertiesCancel together.
    EXPECT_EQ(saver_.saves, 3);

    page.AddDirectory();
    page.ChooserCancel();
    EXPECT_TRUE(view_.windowEnabled);
    EXPECT_EQ(chooser.closes, 3);

    page.ChooserOk("/data/");  // the same line as "/data"
    EXPECT_EQ(page.Dirs().Count(), 1u);
    page.ChooserOk("/logs");
    page.Dirs().Item(2)->FileMask = "*.log";
    page.RefreshWatchList();
    EXPECT_EQ(view_.rows, (std::vector<std::string>{"/data/*.*", "/logs/*.log"}));
    // Properties of a line whose text two records share opens the last of them.
    page.Dirs().Item(1)->FileMask = "*.log";
    page.Dirs().Item(1)->sPath = "/logs";
    page.OpenProperties(0);
    EXPECT_EQ(dialog.record, page.Dirs().Item(2));
    EXPECT_FALSE(view_.windowEnabled);
    page.PropertiesCancel();
    // Giving the first record its old path and mask back makes the two lines differ again, so the
    // deletion below has one clear target.
    page.Dirs().Item(1)->sPath = "/data";
    page.Dirs().Item(1)->FileMask = "*.*";
    // A row of -1 means no line is selected: nothing opens and the window is not disabled.
    page.OpenProperties(-1);
    EXPECT_TRUE(view_.windowEnabled);
    page.DeleteDirectory(-1);
    EXPECT_EQ(page.Dirs().Count(), 2u);
    page.DeleteDirectory(0);
    EXPECT_EQ(view_.rows, std::vector<std::string>{"/logs/*.log"});
    // After the deletion the former second record has moved up to number 1, and the settings hold
    // its line alone.
    EXPECT_EQ(page.Dirs().SettingsLines(),
              std::vector<std::string>{WatchedDirLine(*page.Dirs().Item(1))});
}

TEST_F(WatchTest, RecordDeletedDuringAYieldIsNotUsedAgain) {
    auto first = Watch(scratch_ / "one");
    auto second = Watch(scratch_ / "two");
    auto files = MakeAged(scratch_ / "one", 3, DaysAgo(1));
    auto others = MakeAged(scratch_ / "two", 3, DaysAgo(1));
    first->MonitorFileNumber = second->MonitorFileNumber = true;
    first->MaxFilesToKeep = second->MaxFilesToKeep = 0;
    // The operator deletes both lines while the first directory is listed.
    onYield_ = [&] {
        // Row 0 is deleted twice because the second line moves up after the first deletion. The
        // count check keeps later yields from deleting out of an empty list.
        if (page_.Dirs().Count() > 0) {
            page_.DeleteDirectory(0);
            page_.DeleteDirectory(0);
        }
    };
    page_.CleanAllDirectories();
    // The cleaning has to notice after the yield that its record has left the list and stop before
    // deleting a file. The test's own pointers keep the records alive, so their fields can still
    // be read here.
    EXPECT_EQ(Present(files), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(Present(others), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(first->dtLastProcessed, DirProperties::NeverProcessed());
    EXPECT_FALSE(first->LastCleaning.has_value()) << "an abandoned cleaning ended nothing";
    EXPECT_EQ(view_.texts.back(), "");
}

TEST_F(WatchTest, CleanNowDuringACleaningIsRefused) {
    auto dir = Watch(scratch_.path());
    MakeAged(scratch_.path(), 2, DaysAgo(1));
    // Starts as Cleaned so that Busy below can come only from the nested call, which also proves
    // that the cleaning yielded.
    WatchedDirectoryPage::Outcome nested = WatchedDirectoryPage::Outcome::Cleaned;
    onYield_ = [&] { nested = page_.CleanDirectory(1); };
    EXPECT_EQ(page_.CleanDirectory(1), WatchedDirectoryPage::Outcome::Cleaned);
    EXPECT_EQ(nested, WatchedDirectoryPage::Outcome::Busy);
    page_.CleanNow(-1);  // no line selected: nothing
}

TEST(SortByTime, StableOldestFirstAcrossMergedRuns) {
    std::vector<Candidate> candidates(2345);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        candidates[i].Entry = static_cast<uint32_t>(i);
        // 7919 leaves 2 modulo 13, so the times run 0, 2, 4 up to 12, then 1, 3 and so on. Each of
        // the 13 values is shared by 180 or 181 candidates.
        candidates[i].ModifiedNs = static_cast<int64_t>((i * 7919) % 13);  // many ties
    }
    int yields = 0;
    ASSERT_TRUE(SortByTime(candidates, [&] {
        ++yields;
        return true;
    }));
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        const Candidate& a = candidates[i - 1];
        const Candidate& b = candidates[i];
        // Entry holds the original position, so requiring it to rise among equal times is what
        // checks stability.
        ASSERT_TRUE(a.ModifiedNs < b.ModifiedNs ||
                    (a.ModifiedNs == b.ModifiedNs && a.Entry < b.Entry))
            << i;
    }
    EXPECT_GE(yields, 4);
}

// The status report's usage fails on a vanished file; the listing tells it.
TEST(FileListing, FilesGoneBeforeTheyAreExaminedAreCountedAsVanished) {
    Scratch tree;
    for (int i = 0; i < 150; ++i) {
        MakeFile(tree / ("f" + std::to_string(i) + ".dat"), 10, 1e9);
    }
    MakeFile(tree / "sub/deeper.dat", 10, 1e9);
    FileListing listing;
    bool removed = false;
    auto removeAll = [&] {
        // The files are removed at the first callback only; later calls just let the listing go
        // on.
        if (!removed) {
            removed = true;
            for (int i = 0; i < 150; ++i) {
                fs::remove(tree / ("f" + std::to_string(i) + ".dat"));
            }
        }
        return true;
    };
    ASSERT_TRUE(
        listing.List(tree.path(), "*.dat", false, removeAll, FileListing::Depth::TopFolder));
    // The first callback comes after 100 files have been examined, when the other names have
    // already been read, so those 50 are found missing. A different callback interval would change
    // both figures.
    EXPECT_EQ(listing.EntryCount(), 100u);
    EXPECT_EQ(listing.Vanished(), 50u);
    EXPECT_EQ(listing.Folders().size(), 1u);  // the subfolder is not listed
    for (std::size_t i = 0; i < listing.EntryCount(); ++i) {
        EXPECT_EQ(listing.CandidatePath(i), tree / listing.Name(i));
    }
}

// Orders that trouble an in-place sort: presorted, reversed, one time for
// all, few distinct times, an organ pipe, random; each as a stable sort gives.
TEST(SortByTime, OrdersAsAStableSortForHardInputs) {
    const std::size_t n = 20000;
    // The fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937_64 random(7);
    struct Case {
        const char* name;
        std::function<int64_t(std::size_t)> time;
    };
    const Case cases[] = {
        {"sorted", [](std::size_t i) { return static_cast<int64_t>(i); }},
        {"reversed", [&](std::size_t i) { return static_cast<int64_t>(n - i); }},
        {"equal", [](std::size_t) { return int64_t{42}; }},
        {"few", [](std::size_t i) { return static_cast<int64_t>(i % 3); }},
        {"organ pipe", [&](std::size_t i) { return static_cast<int64_t>(i < n / 2 ? i : n - i); }},
        {"random", [&](std::size_t) { return static_cast<int64_t>(random() % 100000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Candidate> candidates(n);
        for (std::size_t i = 0; i < n; ++i) {
            candidates[i].Entry = static_cast<uint32_t>(i);
            candidates[i].ModifiedNs = c.time(i);
        }
        // The library's stable sort, comparing times alone, serves as the reference: ties stay in
        // Entry order, so comparing Entry values below is enough.
        std::vector<Candidate> expected = candidates;
        std::stable_sort(
            expected.begin(), expected.end(),
            [](const Candidate& a, const Candidate& b) { return a.ModifiedNs < b.ModifiedNs; });
        // Split as usual, and heap sorted at once or after one split.
        for (int splits : {64, 0, 1}) {
            std::vector<Candidate> sorted = candidates;
            // An empty callback is accepted and means the sort runs through without asking.
            ASSERT_TRUE(SortByTime(sorted, {}, splits));
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_EQ(sorted[i].Entry, expected[i].Entry) << splits << " " << i;
            }
        }
    }
    // keepGoing saying stop ends the sort.
    std::vector<Candidate> candidates(n);
    EXPECT_FALSE(SortByTime(candidates, [] { return false; }));
}

TEST(SystemDriveSpace, MountPointsAndFreeSpace) {
    SystemDriveSpace drives;
    EXPECT_EQ(drives.DriveRoot("/proc/self/status"), "/proc");
    std::string tmpRoot = drives.DriveRoot(fs::temp_directory_path().string());
    // A path that does not exist resolves to the same root as its nearest existing parent, so a
    // watched directory that is gone can still be matched to its drive.
    EXPECT_EQ(drives.DriveRoot(fs::temp_directory_path().string() + "/no/such/dir"), tmpRoot);
    EXPECT_GT(drives.DriveFreeBytes(tmpRoot), 0);
    // An empty or unknown root gives 0 instead of an error.
    EXPECT_EQ(drives.DriveFreeBytes(""), 0);
    EXPECT_EQ(drives.DriveFreeBytes("/no/such/root"), 0);
}

}  // namespace
}  // namespace korvane::testing
