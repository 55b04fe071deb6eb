/*
 * Reads the kernel's list of mounts into pairs of mount point and type, and tests by text alone
 * whether a path belongs to a mount point. If the table cannot be opened, the list is empty.
 */
#include "foundations/MountTable.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace korvane {

namespace {

// Mount points in the table write blanks, tabs, newlines and backslashes as
// three octal digits after a backslash.
std::string UnescapeMountPoint(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Needs three more characters after the backslash; a first digit of at most 3 keeps the
        // value within one byte. "\040" becomes character 32, a blank.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3') {
            out += static_cast<char>(std::strtol(text.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::vector<MountEntry> ReadMountTable() {
    std::vector<MountEntry> mounts;
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        // id parent major:minor root mount-point options [optional...] - type source ...
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        // The number of optional fields varies, so the type is found by the separator that ends
        // them, not by its position.
        const std::size_t dash = line.find(" - ");
        if (!(fields >> id >> parent >> device >> root >> mountPoint) ||
            dash == std::string::npos) {
            continue;
        }
        std::istringstream tail(line.substr(dash + 3));
        MountEntry entry{UnescapeMountPoint(mountPoint), {}};
        tail >> entry.type;
        mounts.push_back(std::move(entry));
    }
    return mounts;
}

bool IsUnderMountPoint(const std::string& path, const std::string& mountPoint) {
    // The next character must be a slash, or "/mnt/data2" would count as below "/mnt/data". The
    // root needs its own case because it already ends in that slash.
    return mountPoint == "/" ||
           (path.starts_with(mountPoint) &&
            (path.size() == mountPoint.size() || path[mountPoint.size()] == '/'));
}

}  // namespace korvane
