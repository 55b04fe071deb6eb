// Real trees in a private temporary directory and stand-ins for the main
// window's services, shared by the cleaning tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../foundations/TempDir.h"
#include "foundations/Clock.h"
#include "watch/Cleaning.h"

namespace korvane::testing {

namespace fs = std::filesystem;

// A scratch directory of this test, removed with everything in it.
using Scratch = TempDir;

inline void SetModified(const std::string& path, double epochSeconds) {
    timespec times[2];
    times[0].tv_sec = static_cast<time_t>(epochSeconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A file of the given length (sparse, so large sizes cost nothing) whose
// modification time is epochSeconds.
inline void MakeFile(const std::string& path, off_t length, double epochSeconds,
                     const std::string& content = "x") {
    fs::create_directories(fs::path(path).parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }
    if (length > static_cast<off_t>(content.size())) {
        ASSERT_EQ(truncate(path.c_str(), length), 0);
    }
    SetModified(path, epochSeconds);
}

// Sets or clears the archive bit; false when the file system refuses user
// extended attributes.
inline bool SetArchiveBit(const std::string& path, bool set) {
    const char* value = set ? "0x20" : "0x0";
    return setxattr(path.c_str(), "user.DOSATTRIB", value, std::char_traits<char>::length(value),
                    0) == 0;
}

inline bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class RecordingView final : public WatchView {
  public:
    void SetCleaningText(const std::string& text) override { texts.push_back(text); }
    void SetWatchList(const std::vector<std::string>& newRows) override { rows = newRows; }
    void SetBusy(bool busy) override { busyChanges.push_back(busy); }
    void SetMainWindowEnabled(bool enabled) override { windowEnabled = enabled; }

    std::vector<std::string> texts;
    std::vector<std::string> rows;
    std::vector<bool> busyChanges;
    bool windowEnabled = true;
};

class FakeDrives final : public DriveSpace {
  public:
    std::string DriveRoot(const std::string&) override { return root; }
    double DriveFreeBytes(const std::string& asked) override {
        askedRoots.push_back(asked);
        return free;
    }

    std::string root = "/data";
    double free = 1e12;
    std::vector<std::string> askedRoots;
};

class RecordingStatus final : public StatusSender {
  public:
    struct Sent {
        std::string subject;
        std::vector<std::string> lines;
    };
    void SendStatus(const std::string& subject, const std::vector<std::string>& lines) override {
        sent.push_back({subject, lines});
    }
    std::vector<Sent> sent;
};

class CountingSaver final : public SettingsSaver {
  public:
    void SaveSettings() override { ++saves; }
    int saves = 0;
};

// A page on stand-ins, its clock at 2003-03-22 12:00 UTC.
class WatchTest : public ::testing::Test {
  protected:
    WatchServices Services() {
        WatchServices services;
        services.clock = &clock_;
        services.drives = &drives_;
        services.status = &status_;
        services.settings = &saver_;
        services.view = &view_;
        services.yield = [this] {
            ++yields_;
            if (onYield_) {
                onYield_();
            }
        };
        services.log = [this](const std::string& line) { logged_.push_back(line); };
        return services;
    }

    // A watched directory with the defaults, everything below the scratch tree.
    WatchedDirectories::Record Watch(const std::string& path) {
        auto record = std::make_shared<DirProperties>();
        record->sPath = path;
        page_.Dirs().Append(record);
        return record;
    }

    // An age in days before the clock's now.
    double DaysAgo(double days) const { return clock_.EpochSeconds() - days * 86400.0; }

    Scratch scratch_;
    FakeClock clock_;
    FakeDrives drives_;
    RecordingStatus status_;
    CountingSaver saver_;
    RecordingView view_;
    int yields_ = 0;
    std::vector<std::string> logged_;
    std::function<void()> onYield_;
    WatchedDirectoryPage page_{Services()};
};

}  // namespace korvane::testing
