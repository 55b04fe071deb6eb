/*
 * Copies configuration files into a new folder named after the given time, beside the parameter
 * folder. The names come from the caller, a fixed list and two masks, and each one passes
 * StaysInside before it is joined to a path. A returned folder tells that the folder was made, not
 * that every file was copied.
 */
#include "views/files/ConfigBackup.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "foundations/dtkBasicUtilities.h"

namespace korvane {

namespace {

namespace fs = std::filesystem;

// A name that stays inside the folder it is joined to.
bool StaysInside(const std::string& name) {
    if (name.empty() || name[0] == '/') {
        return false;
    }
    // Compared part by part: "a/../b" is refused, while "a..b" passes.
    for (const fs::path& part : fs::path(name)) {
        if (part == "..") {
            return false;
        }
    }
    return true;
}

// Regular, not hidden, not linked files of dir whose names match the mask.
std::vector<std::string> MatchingFiles(const std::string& dir, const std::string& mask) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return names;
    }
    while (dirent* entry = readdir(d)) {
        std::string name = entry->d_name;
        struct stat st;
        // lstat does not follow links, so a link to a regular file is left out. The dot test also
        // drops "." and "..".
        if (name[0] == '.' || lstat(JoinPath(dir, name).c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode) || !MatchesMask(name, mask)) {
            continue;
        }
        names.push_back(name);
    }
    closedir(d);
    // readdir gives the names in no set order.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::string BackupConfigFiles(const std::string& paramsDir,
                              const std::vector<std::string>& inputFiles, const DateTime& now) {
    const std::string oldParams = paramsDir + "/../OldParams";
    mkdir(oldParams.c_str(), 0755);  // it usually exists already
    const std::string folder = oldParams + "/" + now.Text(DateTimeFormat::YyyyMMddHhmmss);
    // This fails too when OldParams could not be made above, so one test covers both calls.
    if (mkdir(folder.c_str(), 0755) != 0) {
        return {};
    }
    std::vector<std::string> files = inputFiles;
    for (const char* name : {"qzSeismicScns.d", "earthworm.d", "earthworm_global.d"}) {
        files.emplace_back(name);
    }
    for (const char* mask : {"*.st*", "*.desc"}) {
        std::vector<std::string> matching = MatchingFiles(paramsDir, mask);
        files.insert(files.end(), matching.begin(), matching.end());
    }
    for (const std::string& name : files) {
        if (!StaysInside(name)) {
            continue;
        }
        // With an error code copy_file does not throw, so one failed copy does not keep the files
        // after it from being copied.
        std::error_code ignored;
        fs::copy_file(JoinPath(paramsDir, name), folder + "/" + name,
                      fs::copy_options::overwrite_existing, ignored);
    }
    return folder;
}

}  // namespace korvane
