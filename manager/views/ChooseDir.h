// The directory chooser's state and reactions: the drive list (the mount
// points of the file systems that hold files), the open directory with its
// subdirectories and files, the choice text, Ok and SetPath. The dialog
// binds its lists to these.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundations/MessageBox.h"

namespace korvane {

// Mount points of the mounted file systems that hold files (block devices,
// tmpfs, network file systems; not proc, sysfs, cgroup and the like).
std::vector<std::string> MountedDrives();

// The drive list entry that holds an absolute path: the longest mount point
// it lies under ("/" when none).
std::string DriveOf(const std::string& path, const std::vector<std::string>& drives);

class ChooseDir {
  public:
    struct Answer {
        std::string drive;
        std::string directory;
        std::string file;
    };

    // Opens on the drive and directory of `start` (the current directory
    // when empty), mode 1, no folder creation.
    ChooseDir(MessageBox& box, std::vector<std::string> drives, const std::string& start = {});

    int Mode() const { return m_mode; }
    const std::vector<std::string>& Drives() const { return m_drives; }
    const std::string& Drive() const { return m_drive; }
    const std::string& Directory() const { return m_directory; }
    const std::string& ChoiceText() const { return m_choice; }
    const std::string& Caption() const { return m_caption; }
    const std::string& SelectedFile() const { return m_file; }
    bool CanCreateFolder() const { return m_canCreateFolder; }
    // The open directory's subdirectories and files, hidden names, links
    // and anything but folders and regular files left out, in name order.
    const std::vector<std::string>& Subdirectories() const { return m_subdirectories; }
    const std::vector<std::string>& Files() const { return m_files; }

    void Choice(int value);
    void SetCanCreateFolder(bool on) { m_canCreateFolder = on; }
    void FormCaption(std::string caption) { m_caption = std::move(caption); }

    // A drive chosen in the list; one that cannot be opened keeps the
    // previous drive and directory (false then).
    bool ChooseDrive(const std::string& drive);
    // A directory opened in the directory list; false (nothing changed) when
    // it cannot be read.
    bool OpenDirectory(const std::string& path);
    void ClickFile(const std::string& name);
    // Typing into the choice text is allowed only when folders may be created.
    bool TypeChoice(const std::string& text);

    // "Ok": the answer, or nothing when the typed folder could not be made
    // (the dialog stays open).
    std::optional<Answer> Ok();
    void SetPath(const std::string& path, int type);

  private:
    bool List(const std::string& path);

    MessageBox& m_box;
    std::vector<std::string> m_drives;
    int m_mode = 1;
    bool m_canCreateFolder = false;
    std::string m_caption;
    std::string m_drive;
    std::string m_directory;
    std::string m_choice;
    std::string m_file;
    std::vector<std::string> m_subdirectories;
    std::vector<std::string> m_files;
};

}  // namespace korvane
