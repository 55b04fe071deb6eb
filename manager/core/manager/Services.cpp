/*
 * Answers questions about drives through POSIX file-system calls and splits a watched-directory
 * line into its path and file mask.
 */
#include "core/manager/Services.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <system_error>

#include "foundations/IniFile.h"
#include "foundations/dtkBasicUtilities.h"

namespace korvane {

std::string NoWindows::DriveRoot(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p = path.empty() ? fs::current_path(ec) : fs::absolute(path, ec);
    // Climbs to the nearest existing ancestor, so a directory not yet created still finds its
    // drive: /data/in/new gives /data when only that exists.
    while (!p.empty() && !fs::exists(p, ec) && p != p.parent_path()) {
        p = p.parent_path();
    }
    struct stat st {};
    if (p.empty() || ::stat(p.c_str(), &st) != 0) {
        p = fs::current_path(ec);
        if (::stat(p.c_str(), &st) != 0) {
            return "/";
        }
    }
    // Up the tree while the parent is on the same file system.
    for (fs::path parent = p.parent_path(); parent != p; parent = p.parent_path()) {
        struct stat up {};
        if (::stat(parent.c_str(), &up) != 0 || up.st_dev != st.st_dev) {
            break;
        }
        p = parent;
    }
    return p.string();
}

double NoWindows::DriveFreeBytes(const std::string& root) {
    struct statvfs vfs {};
    if (root.empty() || ::statvfs(root.c_str(), &vfs) != 0) {
        return 0;
    }
    // Converted before multiplying, so large block counts cannot overflow an integer. A result of
    // 0 can also mean the query failed.
    return static_cast<double>(vfs.f_bavail) * static_cast<double>(vfs.f_frsize);
}

WatchedDir ReadWatchedDir(const std::string& line) {
    WatchedDir dir;
    dir.Line = line;
    std::string_view value = TrimBlanks(ValueText(line));
    // A value that starts with a quote puts its first field in slot 1.
    size_t first = !value.empty() && value.front() == '"' ? 1 : 0;
    // Asks for enough fields to reach the mask: slots 0 and 1 are read for an unquoted value, 1
    // and 2 for a quoted one.
    std::vector<std::string> fields = SplitFields(value, first + 2);
    dir.sPath = Unquote(fields[first]);
    dir.FileMask = Unquote(fields[first + 1]);
    return dir;
}

}  // namespace korvane
