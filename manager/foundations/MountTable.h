// The mounted file systems, from the kernel's mount table.
#pragma once

#include <string>
#include <vector>

namespace korvane {

struct MountEntry {
    std::string mountPoint;
    std::string type;  // file system type, such as ext4, tmpfs or proc
};

// Every mount of this process's mount namespace, in the table's order.
std::vector<MountEntry> ReadMountTable();

// True when the absolute path lies on or below the mount point.
bool IsUnderMountPoint(const std::string& path, const std::string& mountPoint);

}  // namespace korvane
