/*
 * Checks which files BackupConfigFiles copies, where the copies go and what it returns, on a real
 * folder tree. Before each test SetUp builds that tree under the temporary folder, with names that
 * should be copied and names that should not, and TearDown deletes it. The tests pass a fixed
 * time, so the name of the stamped folder is known in advance. They then compare the names found
 * in that folder with the expected set.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "views/files/ConfigBackup.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

class BackupTest : public testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same moment out of each other's
        // trees.
        root_ = fs::temp_directory_path() / ("backup." + std::to_string(getpid()));
        params_ = root_ / "params";
        fs::create_directories(params_ / "sub");
        for (const char* name : {"startstop_unix.d", "pick_ew.d", "earthworm.d",
                                 "earthworm_global.d", "qzSeismicScns.d", "a.sta", "b.station",
                                 "statmgr.desc", "other.d", ".hidden.desc", "sub/c.sta"}) {
            // Each file holds its own name, so a copy's text tells which file it came from.
            std::ofstream(params_ / name) << name;
        }
        // The link ends in .desc like statmgr.desc, yet the expected set below leaves it out.
        fs::create_symlink(params_ / "other.d", params_ / "link.desc");
        std::ofstream(root_ / "outside.d") << "outside";
    }
    void TearDown() override { fs::remove_all(root_); }

    static std::set<std::string> Names(const fs::path& dir) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    fs::path root_, params_;
    DateTime now_ = DateTime::FromParts(2003, 3, 22, 14, 15, 3);
};

TEST_F(BackupTest, CopiesTheConfigurationFlatIntoAStampedFolder) {
    // The missing.d entry names no file: the backup goes on without it and still returns its
    // folder.
    std::string folder =
        BackupConfigFiles(params_.string(), {"startstop_unix.d", "pick_ew.d", "missing.d"}, now_);
    EXPECT_EQ(folder, (params_ / ".." / "OldParams" / "20030322_141503").string());
    EXPECT_EQ(Names(folder), (std::set<std::string>{
                                 "startstop_unix.d", "pick_ew.d", "qzSeismicScns.d", "earthworm.d",
                                 "earthworm_global.d", "a.sta", "b.station", "statmgr.desc"}));
    std::ifstream copy(fs::path(folder) / "pick_ew.d");
    std::string text;
    copy >> text;
    EXPECT_EQ(text, "pick_ew.d");
}

TEST_F(BackupTest, SecondBackupInTheSameSecondCopiesNothing) {
    ASSERT_FALSE(BackupConfigFiles(params_.string(), {}, now_).empty());
    // The folder is emptied but kept, so a file copied by the second call would show up.
    fs::remove_all(root_ / "OldParams" / "20030322_141503");
    fs::create_directories(root_ / "OldParams" / "20030322_141503");
    EXPECT_EQ(BackupConfigFiles(params_.string(), {}, now_), "");
    EXPECT_TRUE(Names(root_ / "OldParams" / "20030322_141503").empty());
}

TEST_F(BackupTest, NamesThatLeaveTheFolderAreSkipped) {
    std::string folder =
        BackupConfigFiles(params_.string(), {"../outside.d", "/etc/hostname", "sub/c.sta"}, now_);
    ASSERT_FALSE(folder.empty());
    // Joined to the stamped folder, "../outside.d" would land one level up, in OldParams.
    EXPECT_FALSE(fs::exists(root_ / "OldParams" / "outside.d"));
    EXPECT_EQ(Names(folder).count("outside.d"), 0u);
    EXPECT_EQ(Names(folder).count("hostname"), 0u);
    // A subfolder name is kept as given: its copy has no folder to go to.
    EXPECT_FALSE(fs::exists(fs::path(folder) / "sub"));
}

}  // namespace
}  // namespace korvane
