// The checks of a configuration beyond what the file readers report: what Korvane needs from the
// name files and its settings, where its log goes, the startstop file's rings, the remote status
// server's values, the metrics listener's web configuration and the watched directories. Each
// problem is one line of text.
#pragma once

#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "installation/Problems.h"
#include "installation/StartStop.h"
#include "installation/WormUtils.h"
#include "watch/DirProperties.h"

namespace korvane {

struct ConfigCheckInput {
    const ProgramValues& program;  // after InitProgram and ApplyEnvironment
    std::string logDirectory;      // EW_LOG as given
    std::string startStopPath;
    const qzStartStop* startStop = nullptr;  // null when the startstop file was not found
    // What is as it should be but worth saying (a port held by the Korvane running now).
    ProblemSink notes;
};

void CheckConfiguration(const ConfigCheckInput& input, const ProblemSink& problems);

// What the log folder check asks of the system, each answer 0 or an errno value; a test puts
// a read-only or a full file system in their place.
struct FolderCalls {
    std::function<int(const std::string& path, int mode)> access;
    std::function<int(const std::string& path, struct statvfs& figures)> statvfs;
    // Makes a new file in the folder and removes it at once.
    std::function<int(const std::string& folder)> create;

    static const FolderCalls& System();
};

// The process that holds the installation lock on the parameter folder (a running Korvane of
// this installation), as the system's list of locks names it; 0 when none does.
pid_t InstallationLockHolder(const std::string& paramsDir);

// Whether the process has a socket listening on this TCP port (IPv4 or IPv6); nothing when
// its descriptors cannot be read (another user's process).
std::optional<bool> ListensOnPort(pid_t pid, int port);

// Below this much free space the log folder is a problem: a day's log of a busy installation
// and the mail spool kept beside it fit in it.
constexpr std::uint64_t kLogFolderFloorBytes = 10 * 1000 * 1000;

// The problems of the folder Korvane logs to (EW_LOG as given), whose file of today is
// todayFile (empty when not known), each with the system's reason.
void CheckLogFolder(const std::string& logDirectory, const std::string& todayFile,
                    const FolderCalls& calls, const ProblemSink& problems);

// The watched directories of the settings section "Korvane", in order.
std::vector<DirProperties> WatchedDirectories(const IniFile& settings);
// What the cleaning keeps a watched directory to, in words:
//   "at most 1000 MB; at most 3 files; no file older than 30 days; ..."
std::string LimitsInWords(const DirProperties& dir);

}  // namespace korvane
