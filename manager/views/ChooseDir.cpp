/*
 * Keeps the state behind a directory chooser in step as the operator picks drives, directories and
 * files. List does the disk reading for the constructor, ChooseDrive, OpenDirectory and SetPath,
 * and they move to a new directory only once it has succeeded. The mode decides what the choice
 * text follows: the drive in 1, the open directory in 2, and in 3 also the clicked file. DriveOf
 * ties a directory back to an entry of the drive list. Ok may first create the typed folder and
 * then passes it through SetPath, so the answer is taken from the state that leaves behind.
 */
#include "views/ChooseDir.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "foundations/MountTable.h"
#include "foundations/dtkBasicUtilities.h"

namespace korvane {

namespace {

namespace fs = std::filesystem;

// File systems that hold no files of an operator's.
const std::set<std::string> kPseudoFileSystems = {
    "proc",       "sysfs",    "cgroup",     "cgroup2",     "devpts",   "mqueue",
    "debugfs",    "tracefs",  "securityfs", "pstore",      "bpf",      "autofs",
    "configfs",   "fusectl",  "hugetlbfs",  "binfmt_misc", "efivarfs", "nsfs",
    "rpc_pipefs", "devtmpfs", "selinuxfs",  "ramfs"};

// The drive list's text for a drive's root: the mount point with one "/".
std::string WithSlash(const std::string& drive) {
    return drive.ends_with('/') ? drive : drive + "/";
}

// Falls back to "/" when getcwd fails, for instance because the current directory was removed or
// its path does not fit the buffer.
std::string CurrentDirectory() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string("/");
}

}  // namespace

// Keeps the order of the mount table; a mount point listed twice appears once, at its first place.
std::vector<std::string> MountedDrives() {
    std::vector<std::string> drives;
    for (const MountEntry& mount : ReadMountTable()) {
        if (kPseudoFileSystems.count(mount.type) == 0 &&
            std::find(drives.begin(), drives.end(), mount.mountPoint) == drives.end()) {
            drives.push_back(mount.mountPoint);
        }
    }
    // The root can be absent, for example when its type is ramfs and was filtered out. DriveOf
    // falls back to "/", so the list must hold it.
    if (std::find(drives.begin(), drives.end(), "/") == drives.end()) {
        drives.insert(drives.begin(), "/");
    }
    return drives;
}

// With drives "/", "/data" and "/data/archive", the path "/data/archive/x" first matches "/data"
// and then the longer "/data/archive", which wins whatever the order of the list.
std::string DriveOf(const std::string& path, const std::vector<std::string>& drives) {
    std::string best = "/";
    for (const std::string& drive : drives) {
        if (IsUnderMountPoint(path, drive) && drive.size() > best.size()) {
            best = drive;
        }
    }
    return best;
}

ChooseDir::ChooseDir(MessageBox& box, std::vector<std::string> drives, const std::string& start)
    : m_box(box), m_drives(std::move(drives)) {
    std::string directory = start.empty() ? CurrentDirectory() : start;
    // An unreadable start falls back to the root. The choice text stays empty here; Choice or a
    // later selection fills it.
    if (!List(directory)) {
        directory.assign(1, '/');  // as in SetPath: no false -Wrestrict
        List(directory);
    }
    m_directory = directory;
    m_drive = DriveOf(directory, m_drives);
}

void ChooseDir::Choice(int value) {
    if (value == 1) {
        m_mode = 1;
        m_choice = m_drive;
    } else if (value == 2 || value == 3) {
        m_mode = value;
        m_choice = m_directory;
    } else {
        // Any other value selects mode 3 but leaves the choice text as it was.
        m_mode = 3;
    }
}

bool ChooseDir::List(const std::string& path) {
    std::error_code error;
    fs::directory_iterator it(path, error);
    if (error) {
        return false;
    }
    std::vector<std::string> subdirectories, files;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) {
            return false;
        }
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') {
            continue;
        }
        // symlink_status describes the link itself, not its target, so a link to a folder matches
        // neither branch below and is left out.
        const fs::file_status status = it->symlink_status(error);
        if (error) {
            continue;
        }
        if (fs::is_directory(status)) {
            subdirectories.push_back(name);
        } else if (fs::is_regular_file(status)) {
            files.push_back(name);
        }
    }
    std::sort(subdirectories.begin(), subdirectories.end());
    std::sort(files.begin(), files.end());
    // The members are replaced only here, after the loop, so the early returns above leave the old
    // lists and selection intact. The selected file belonged to the old listing and is dropped
    // with it.
    m_subdirectories = std::move(subdirectories);
    m_files = std::move(files);
    m_file.clear();
    return true;
}

bool ChooseDir::ChooseDrive(const std::string& drive) {
    if (!List(drive)) {
        return false;
    }
    m_drive = drive;
    m_directory = drive;
    if (m_mode > 0) {
        m_choice = WithSlash(drive);
    }
    return true;
}

bool ChooseDir::OpenDirectory(const std::string& path) {
    if (!List(path)) {
        return false;
    }
    m_directory = path;
    // The drive is worked out again because the opened directory may lie on another mount than the
    // previous one.
    m_drive = DriveOf(path, m_drives);
    if (m_mode > 1) {
        m_choice = path;
    }
    return true;
}

void ChooseDir::ClickFile(const std::string& name) {
    m_file = name;
    if (m_mode == 3) {
        m_choice = JoinPath(m_directory, name);
    }
}

bool ChooseDir::TypeChoice(const std::string& text) {
    if (!m_canCreateFolder) {
        return false;
    }
    m_choice = text;
    return true;
}

std::optional<ChooseDir::Answer> ChooseDir::Ok() {
    if (m_canCreateFolder) {
        std::error_code error;
        if (!MakePath(m_choice, error)) {
            m_box.Show("Unable to create directory");
            return std::nullopt;
        }
        // m_choice goes in by reference, so SetPath must not assign to it while it still uses its
        // path. The folder has to be made first, since mode 2 lists it.
        SetPath(m_choice, m_mode);
    }
    return Answer{m_drive, m_directory, m_file};
}

// Type 2 takes the path as a directory. Otherwise only the drive follows it, except that in mode 3
// the part before the last slash is opened too. A failure resets the drive to "/" but keeps the
// open directory and its lists.
void ChooseDir::SetPath(const std::string& path, int type) {
    auto fail = [&] {
        m_box.Show(path + " does not exist");
        m_drive.assign(1, '/');  // not = "/": GCC 12 warns falsely of -Wrestrict for that
    };
    if (path.empty() || path[0] != '/') {
        fail();
        return;
    }
    const std::string drive = DriveOf(path, m_drives);
    if (type == 2) {
        if (!List(path)) {
            fail();
            return;
        }
        m_drive = drive;
        m_directory = path;
        return;
    }
    m_drive = drive;
    if (m_mode != 3) {
        return;
    }
    // A slash is certain to be found, as the path was checked to begin with one. "/data/run/a.dat"
    // gives "/data/run"; "/a.dat" has its slash at 0 and gives "/" rather than an empty text.
    size_t slash = path.find_last_of('/');
    const std::string directory = slash == 0 ? std::string("/") : path.substr(0, slash);
    if (!List(directory)) {
        fail();
        return;
    }
    m_directory = directory;
}

}  // namespace korvane
