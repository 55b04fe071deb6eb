/*
 * Finds the holder of a file's lock by scanning /proc/locks for an exclusive FLOCK line with the
 * file's device and inode.
 */
#include "foundations/FileLocks.h"

#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace korvane {

pid_t FlockHolder(const struct stat& st) {
    char device[64];
    // Built the way the kernel prints it, hexadecimal device numbers and a decimal inode, so that
    // the ids compare as text.
    std::snprintf(device, sizeof device, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"
        std::istringstream fields(line);
        std::string number, kind, mode, access, id;
        long pid = 0;
        if (fields >> number >> kind >> mode >> access >> pid >> id && kind == "FLOCK" &&
            access == "WRITE" && id == device && pid > 0) {
            return static_cast<pid_t>(pid);
        }
    }
    return 0;
}

}  // namespace korvane
