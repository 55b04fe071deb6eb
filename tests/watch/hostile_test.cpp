// Trees that try to lead the cleaning outside the watched directory: links
// to elsewhere, link loops, and entries replaced between the listing and the
// deletion.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "WatchFixture.h"

namespace korvane::testing {
namespace {

class HostileTreeTest : public WatchTest {
  protected:
    void SetUp() override {
        root_ = scratch_ / "watched";
        outside_ = scratch_ / "outside";
        fs::create_directories(root_);
        MakeFile(outside_ + "/victim.dat", 10, DaysAgo(100));
        MakeFile(outside_ + "/deep/victim2.dat", 10, DaysAgo(100));
        dir_ = Watch(root_);
        dir_->IncludeSubdirectories = true;
        dir_->MonitorFileNumber = true;
        dir_->MaxFilesToKeep = 0;
    }

    void ExpectOutsideUntouched() {
        EXPECT_TRUE(Exists(outside_ + "/victim.dat"));
        EXPECT_TRUE(Exists(outside_ + "/deep/victim2.dat"));
        EXPECT_TRUE(Exists(outside_ + "/deep"));
    }

    // Runs fn at the first yield, which comes after the listing.
    void AtFirstYield(std::function<void()> fn) {
        onYield_ = [fn, done = false]() mutable {
            if (!done) {
                done = true;
                fn();
            }
        };
    }

    std::string root_, outside_;
    WatchedDirectories::Record dir_;
};

TEST_F(HostileTreeTest, LinksToDirectoriesAndFilesOutsideAreNeitherFollowedNorDeleted) {
    MakeFile(root_ + "/a.dat", 10, DaysAgo(50));
    MakeFile(root_ + "/new.dat", 10, DaysAgo(1));
    fs::create_symlink(outside_, root_ + "/out");
    fs::create_symlink(outside_ + "/deep", root_ + "/sub-link");
    fs::create_symlink(outside_ + "/victim.dat", root_ + "/b.dat");
    EXPECT_EQ(page_.CleanDirectory(1), WatchedDirectoryPage::Outcome::Cleaned);
    ExpectOutsideUntouched();
    EXPECT_FALSE(Exists(root_ + "/a.dat"));
    EXPECT_TRUE(Exists(root_ + "/new.dat"));
    for (const char* link : {"/out", "/sub-link", "/b.dat"}) {
        EXPECT_TRUE(fs::is_symlink(root_ + link)) << link;
    }
}

TEST_F(HostileTreeTest, LinkLoopsEndTheWalk) {
    MakeFile(root_ + "/sub/a.dat", 10, DaysAgo(50));
    MakeFile(root_ + "/new.dat", 10, DaysAgo(1));
    fs::create_directory_symlink(root_, root_ + "/self");
    fs::create_directory_symlink("..", root_ + "/sub/up");
    fs::create_symlink("loop-b", root_ + "/loop-a");
    fs::create_symlink("loop-a", root_ + "/loop-b");
    EXPECT_EQ(page_.CleanDirectory(1), WatchedDirectoryPage::Outcome::Cleaned);
    EXPECT_FALSE(Exists(root_ + "/sub/a.dat"));
    EXPECT_TRUE(Exists(root_ + "/new.dat"));
    EXPECT_TRUE(fs::is_symlink(root_ + "/self"));
    EXPECT_TRUE(fs::is_symlink(root_ + "/sub/up"));
}

TEST_F(HostileTreeTest, ListedFileReplacedByALinkOrAnotherFileIsKept) {
    MakeFile(root_ + "/a.dat", 10, DaysAgo(50));
    MakeFile(root_ + "/b.dat", 10, DaysAgo(40));
    MakeFile(root_ + "/c.dat", 10, DaysAgo(30));
    MakeFile(root_ + "/d.dat", 10, DaysAgo(20));
    MakeFile(root_ + "/new.dat", 10, DaysAgo(1));
    AtFirstYield([&] {
        // a.dat becomes a link to a file outside; b.dat a new file with the
        // same time; c.dat a hard link to a file outside.
        fs::remove(root_ + "/a.dat");
        fs::create_symlink(outside_ + "/victim.dat", root_ + "/a.dat");
        MakeFile(root_ + "/b.tmp", 10, DaysAgo(40), "replacement");
        fs::rename(root_ + "/b.tmp", root_ + "/b.dat");
        fs::remove(root_ + "/c.dat");
        fs::create_hard_link(outside_ + "/deep/victim2.dat", root_ + "/c.dat");
    });
    EXPECT_EQ(page_.CleanDirectory(1), WatchedDirectoryPage::Outcome::Cleaned);
    ExpectOutsideUntouched();
    EXPECT_TRUE(fs::is_symlink(root_ + "/a.dat"));
    EXPECT_EQ(TempDir::Read(root_ + "/b.dat"), "replacement");
    EXPECT_TRUE(Exists(root_ + "/c.dat"));
    EXPECT_FALSE(Exists(root_ + "/d.dat"));  // unchanged, so deleted
    EXPECT_TRUE(Exists(root_ + "/new.dat"));
}

TEST_F(HostileTreeTest, FoldersMovedOrReplacedByALinkLeadNowhereOutside) {
    MakeFile(root_ + "/sub/a.dat", 10, DaysAgo(50));
    MakeFile(root_ + "/sub/victim.dat", 10, DaysAgo(45));  // same name as outside
    MakeFile(root_ + "/gone/deep/b.dat", 10, DaysAgo(44));
    MakeFile(root_ + "/kept/c.dat", 10, DaysAgo(43));
    MakeFile(root_ + "/new.dat", 10, DaysAgo(1));
    AtFirstYield([&] {
        // sub becomes a link to the outside, gone's subfolder moves outside,
        // kept is moved elsewhere inside the tree.
        fs::rename(root_ + "/sub", outside_ + "/sub.moved");
        fs::create_directory_symlink(outside_, root_ + "/sub");
        fs::rename(root_ + "/gone/deep", outside_ + "/deep.moved");
        fs::rename(root_ + "/kept", root_ + "/kept.renamed");
    });
    EXPECT_EQ(page_.CleanDirectory(1), WatchedDirectoryPage::Outcome::Cleaned);
    ExpectOutsideUntouched();
    EXPECT_TRUE(Exists(outside_ + "/sub.moved/a.dat"));
    EXPECT_TRUE(Exists(outside_ + "/sub.moved/victim.dat"));
    EXPECT_TRUE(Exists(outside_ + "/deep.moved/b.dat"));
    // A folder no longer where it was listed is left alone even inside the tree.
    EXPECT_TRUE(Exists(root_ + "/kept.renamed/c.dat"));
    EXPECT_TRUE(Exists(root_ + "/new.dat"));
}

TEST_F(HostileTreeTest, WatchedDirectoryReplacedMeanwhileIsLeftAlone) {
    MakeFile(root_ + "/a.dat", 10, DaysAgo(50));
    MakeFile(root_ + "/new.dat", 10, DaysAgo(1));
    AtFirstYield([&] {
        fs::rename(root_, outside_ + "/watched.moved");
        fs::create_directories(root_);
    });
    page_.CleanDirectory(1);
    EXPECT_TRUE(Exists(outside_ + "/watched.moved/a.dat"));
}

// With few descriptors to spare, folders are closed and opened again along
// their chain; a folder replaced meanwhile is not opened through the link.
TEST_F(HostileTreeTest, ReopenedFoldersAreCheckedAgainstTheListing) {
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    low.rlim_cur = 100;  // room for 16 open folders
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

    const int folders = 40;
    for (int i = 0; i < folders; ++i) {
        MakeFile(root_ + "/d" + std::to_string(i) + "/x/f.dat", 10, DaysAgo(90 - i));
    }
    MakeFile(root_ + "/d0/x/victim.dat", 10, DaysAgo(95));
    MakeFile(root_ + "/new.dat", 10, DaysAgo(1));
    AtFirstYield([&] {
        // d0 was listed first, so its descriptors are long closed.
        fs::rename(root_ + "/d0", root_ + "/d0.moved");
        fs::create_directories(outside_ + "/x");
        MakeFile(outside_ + "/x/victim.dat", 10, DaysAgo(95));
        fs::create_directory_symlink(outside_, root_ + "/d0");
    });
    WatchedDirectoryPage::Outcome outcome = page_.CleanDirectory(1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_EQ(outcome, WatchedDirectoryPage::Outcome::Cleaned);
    ExpectOutsideUntouched();
    EXPECT_TRUE(Exists(outside_ + "/x/victim.dat"));
    EXPECT_TRUE(Exists(root_ + "/d0.moved/x/f.dat"));
    for (int i = 1; i < folders; ++i) {
        EXPECT_FALSE(Exists(root_ + "/d" + std::to_string(i) + "/x/f.dat")) << i;
    }
}

// A module that writes and rotates files all day removes them under the
// listing: what is gone by the time it is examined is passed over, and the
// rest of the tree is still cleaned.
TEST_F(HostileTreeTest, FilesAndFoldersVanishingWhileListedArePassedOver) {
    // More than 100 files, so the listing yields before it has examined them all.
    for (int i = 0; i < 150; ++i) {
        MakeFile(root_ + "/f" + std::to_string(i) + ".dat", 10, DaysAgo(10));
    }
    MakeFile(root_ + "/zz/in-gone-folder.dat", 10, DaysAgo(60));
    MakeFile(root_ + "/keep/old.dat", 10, DaysAgo(50));
    MakeFile(root_ + "/keep/new.dat", 10, DaysAgo(1));
    AtFirstYield([&] {
        for (int i = 0; i < 150; ++i) {
            fs::remove(root_ + "/f" + std::to_string(i) + ".dat");
        }
        fs::remove_all(root_ + "/zz");
    });
    EXPECT_EQ(page_.CleanDirectory(1), WatchedDirectoryPage::Outcome::Cleaned);
    EXPECT_EQ(dir_->dtLastProcessed, clock_.Now());
    EXPECT_EQ(view_.texts.back(), "");
    EXPECT_FALSE(Exists(root_ + "/keep/old.dat"));
    EXPECT_TRUE(Exists(root_ + "/keep/new.dat"));
}

}  // namespace
}  // namespace korvane::testing
