// One watched directory: what the hourly cleaning keeps within limits, and
// the one-line form in which it is kept in the settings section.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundations/DateTime.h"
#include "foundations/IniFile.h"

namespace korvane {

// What the last cleaning of a directory in this run found. Not kept in the
// settings.
struct CleaningSummary {
    double EpochSeconds = 0;  // when it ended, seconds since 1970 UTC
    bool Succeeded = false;
    // The files of the watched tree that the mask selects (subfolders only
    // when included), those it deleted left out; unknown when the directory
    // could not be listed.
    bool FilesKnown = false;
    int64_t Files = 0;
    double Bytes = 0;
    // Free on the directory's drive once it had ended.
    double DriveFreeBytes = 0;
    // What its passes deleted.
    int64_t DeletedFiles = 0;
    double DeletedBytes = 0;
    // The mount point of that drive and its size (0 when not known).
    std::string DriveRoot{};
    double DriveSizeBytes = 0;
};

struct DirProperties {
    // 18 May 1980 00:00: "never cleaned in this run".
    static DateTime NeverProcessed() { return DateTime::FromParts(1980, 5, 18); }

    double MaxDirSpace = 1000000000.0;
    double WarningDirSpace = 0;
    double SendEmailPoint = 0;
    int16_t DeleteArchiveStyle = 0;  // 0 ignore, 1 non-archived only, 2 archived first
    bool MonitorDirSpace = false;
    bool MonitorBasedOnDriveSpace = false;
    double DeleteDriveLeft = 0;
    bool NotifyIfNonArchivedDeleted = false;
    bool IncludeSubdirectories = false;
    int32_t MaxFilesToKeep = 9999;
    bool MonitorFileNumber = false;
    int32_t MaxFileAge = 30;
    bool MonitorFileAge = false;
    std::string sPath;
    std::string FileMask = "*.*";
    DateTime dtLastProcessed = NeverProcessed();
    // Empty until the first cleaning that ended (successful or not).
    std::optional<CleaningSummary> LastCleaning;
};

// The settings line of a record: "WatchedDir=" and its fifteen values, as in
//   WatchedDir="/data","*.*", 1000000000, 0,False, 9999,False, 30,False,0,0,0,False,False,False
std::string WatchedDirLine(const DirProperties& dir);

// A record read from a settings line whose key is "WatchedDir=" (any case).
// Missing values read as 0 and false; whole numbers beyond their range are
// clamped to it.
DirProperties ReadWatchedDir(std::string_view line);

// The limits of a record that are below zero, each as "MaxFileAge -5": a record with any is not
// cleaned (a negative age would make every file too old).
std::vector<std::string> NegativeLimits(const DirProperties& dir);

// A number as the settings line writes it: up to 15 significant digits, no
// decimal point for whole numbers, exponent form from 1E+15 up and below
// 1E-4; NumberWithSign puts a blank before zero and positive numbers and drops
// the zero before the point (" .5"), PlainNumber writes "0.5".
std::string NumberWithSign(double value);
std::string PlainNumber(double value);

// The leading number of a text rounded to a whole number (halves to even)
// and clamped to T's range, so that a long digit string never wraps.
template <typename T>
T ClampedWhole(std::string_view text) {
    double value = RoundHalfEven(LeadingNumber(text));
    if (std::isnan(value)) {
        return 0;
    }
    if (value < static_cast<double>(std::numeric_limits<T>::min())) {
        return std::numeric_limits<T>::min();
    }
    if (value > static_cast<double>(std::numeric_limits<T>::max())) {
        return std::numeric_limits<T>::max();
    }
    return static_cast<T>(value);
}

}  // namespace korvane
