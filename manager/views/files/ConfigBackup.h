// The backup of the installation's configuration files, made at every start
// and on the operator's request.
#pragma once

#include <string>
#include <vector>

#include "foundations/DateTime.h"

namespace korvane {

// Copies, flat and overwriting, into the new folder
// paramsDir/../OldParams/<yyyyMMdd_hhmmss of now>: every module input file in
// the order given (the startstop file first), qzSeismicScns.d, earthworm.d,
// earthworm_global.d, then every *.st* and every *.desc file of paramsDir in
// name order. A file that cannot be copied is skipped; a name that is
// absolute or climbs out with ".." is skipped too, so nothing is ever written
// outside the backup folder. When the time-stamped folder cannot be created
// (a second backup in the same second) nothing is copied. Returns the
// folder, or an empty text when none was made.
std::string BackupConfigFiles(const std::string& paramsDir,
                              const std::vector<std::string>& inputFiles, const DateTime& now);

}  // namespace korvane
