// The checks of a configuration beyond what the file readers report: what Korvane needs from the
// name files and its settings, where its log goes, the startstop file's rings, the remote status
// server's values, the metrics listener's web configuration and the watched directories. Each
// problem is one line of text.
#pragma once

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
};

void CheckConfiguration(const ConfigCheckInput& input, const ProblemSink& problems);

// The watched directories of the settings section "Korvane", in order.
std::vector<DirProperties> WatchedDirectories(const IniFile& settings);
// What the cleaning keeps a watched directory to, in words:
//   "at most 1000 MB; at most 3 files; no file older than 30 days; ..."
std::string LimitsInWords(const DirProperties& dir);

}  // namespace korvane
