// What the watched-directory work needs from the rest of the program, each
// behind a small interface that the main window supplies.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "watch/DirProperties.h"

namespace korvane {

// The main window's status-message operation, to the ordinary recipient.
class StatusSender {
  public:
    virtual ~StatusSender() = default;
    virtual void SendStatus(const std::string& subject, const std::vector<std::string>& lines) = 0;
};

// Rewrites the manager's settings section.
class SettingsSaver {
  public:
    virtual ~SettingsSaver() = default;
    virtual void SaveSettings() = 0;
};

// The watched-directory page of the main window.
class WatchView {
  public:
    virtual ~WatchView() = default;
    virtual void SetCleaningText(const std::string& text) = 0;            // lblCleaning
    virtual void SetWatchList(const std::vector<std::string>& rows) = 0;  // lstWatchDirs
    virtual void SetBusy(bool busy) = 0;                                  // hourglass pointer
    virtual void SetMainWindowEnabled(bool enabled) = 0;                  // enabling also shows it
    // A line for the main window's text box (what a cleaning did).
    virtual void Said(const std::string&) {}
};

// Free space and the file system a directory is on.
class DriveSpace {
  public:
    virtual ~DriveSpace() = default;
    // The mount point of the file system holding path (the current
    // directory's when the path is empty or none of its ancestors exists).
    virtual std::string DriveRoot(const std::string& path) = 0;
    // Bytes available to unprivileged users; 0 when the query fails.
    virtual double DriveFreeBytes(const std::string& root) = 0;
    // Bytes the file system holds in all; 0 when not known.
    virtual double DriveSizeBytes(const std::string&) { return 0; }
};

// statvfs and the mount table.
class SystemDriveSpace final : public DriveSpace {
  public:
    std::string DriveRoot(const std::string& path) override;
    double DriveFreeBytes(const std::string& root) override;
    double DriveSizeBytes(const std::string& root) override;
};

// The directory chooser, opened for a directory with a caption; it answers
// through WatchedDirectoryPage::ChooserOk or ChooserCancel.
class DirectoryChooser {
  public:
    virtual ~DirectoryChooser() = default;
    virtual void Open(int choice, const std::string& caption) = 0;
    virtual void Close() = 0;
};

// The properties dialog, editing the record itself; it answers through
// WatchedDirectoryPage::PropertiesOk or PropertiesCancel.
class PropertiesDialog {
  public:
    virtual ~PropertiesDialog() = default;
    virtual void Open(std::shared_ptr<DirProperties> record) = 0;
};

}  // namespace korvane
