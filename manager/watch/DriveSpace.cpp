/*
 * Finds the mount point that holds a path and reads the free and total bytes of the file system
 * there. A path is first resolved to an existing location without links, which is then matched
 * against the mount table. The size queries take the resulting root, and nothing is kept between
 * calls.
 */
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "foundations/MountTable.h"
#include "watch/WatchInterfaces.h"

namespace korvane {

namespace {

std::string CurrentDirectory() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string("/");
}

// The path itself or its nearest existing ancestor, without links.
std::string ExistingRealPath(const std::string& path) {
    std::string at = path.empty() ? CurrentDirectory() : path;
    while (!at.empty()) {
        // Any failure of realpath drops the last component: if only "/data" exists, "/data/new/x"
        // tries "/data/new", then "/data".
        if (char* real = realpath(at.c_str(), nullptr)) {
            std::string result = real;
            std::free(real);
            return result;
        }
        std::size_t slash = at.find_last_of('/');
        // A relative name with no slash left, such as a missing "logs", falls back to the current
        // directory.
        if (slash == std::string::npos) {
            break;
        }
        at = slash == 0 ? std::string("/") : at.substr(0, slash);
        if (at == "/") {
            return at;
        }
    }
    char* real = realpath(CurrentDirectory().c_str(), nullptr);
    std::string result = real != nullptr ? std::string(real) : std::string("/");
    std::free(real);
    return result;
}

}  // namespace

std::string SystemDriveSpace::DriveRoot(const std::string& path) {
    const std::string real = ExistingRealPath(path);
    std::string best = "/";
    for (const MountEntry& mount : ReadMountTable()) {
        // The longest match wins: with "/" and "/data" mounted, "/data/x" gives "/data".
        if (IsUnderMountPoint(real, mount.mountPoint) && mount.mountPoint.size() > best.size()) {
            best = mount.mountPoint;
        }
    }
    return best;
}

namespace {

// The figures of the file system at root; false when they cannot be read.
bool Figures(const std::string& root, struct statvfs& info) {
    return !root.empty() && statvfs(root.c_str(), &info) == 0;
}

}  // namespace

double SystemDriveSpace::DriveFreeBytes(const std::string& root) {
    struct statvfs info {};
    // f_bavail leaves out blocks reserved for privileged users, and f_frsize is its unit. A failed
    // read also gives 0, just like a full drive.
    return Figures(root, info)
               ? static_cast<double>(info.f_bavail) * static_cast<double>(info.f_frsize)
               : 0;
}

double SystemDriveSpace::DriveSizeBytes(const std::string& root) {
    struct statvfs info {};
    return Figures(root, info)
               ? static_cast<double>(info.f_blocks) * static_cast<double>(info.f_frsize)
               : 0;
}

}  // namespace korvane
