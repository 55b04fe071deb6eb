#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "watch/WatchInterfaces.h"

namespace korvane {

namespace {

// Mount points in the mount table write blanks, tabs, newlines and
// backslashes as three octal digits after a backslash.
std::string UnescapeMountPoint(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3') {
            out += static_cast<char>(std::strtol(text.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool IsUnder(const std::string& path, const std::string& mountPoint) {
    if (mountPoint == "/") {
        return true;
    }
    return path.starts_with(mountPoint) &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

std::string CurrentDirectory() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string("/");
}

// The path itself or its nearest existing ancestor, without links.
std::string ExistingRealPath(const std::string& path) {
    std::string at = path.empty() ? CurrentDirectory() : path;
    while (!at.empty()) {
        if (char* real = realpath(at.c_str(), nullptr)) {
            std::string result = real;
            std::free(real);
            return result;
        }
        std::size_t slash = at.find_last_of('/');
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
    std::string real = ExistingRealPath(path);
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    std::string best = "/";
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        if (!(fields >> id >> parent >> device >> root >> mountPoint)) {
            continue;
        }
        mountPoint = UnescapeMountPoint(mountPoint);
        if (IsUnder(real, mountPoint) && mountPoint.size() > best.size()) {
            best = mountPoint;
        }
    }
    return best;
}

double SystemDriveSpace::DriveFreeBytes(const std::string& root) {
    struct statvfs info {};
    if (root.empty() || statvfs(root.c_str(), &info) != 0) {
        return 0;
    }
    return static_cast<double>(info.f_bavail) * static_cast<double>(info.f_frsize);
}

}  // namespace korvane
