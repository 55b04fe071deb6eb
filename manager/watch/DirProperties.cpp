/*
 * Converts a watched-directory record to its one-line settings text and back, and lists those of
 * its limits that are negative or not a number. Writer and reader share no table of fields: they
 * agree only through the fixed order of the fifteen values, so a value added or moved in one must
 * be changed in the other.
 */
#include "watch/DirProperties.h"

#include <cstdio>

#include "foundations/IniFile.h"
#include "foundations/dtkBasicUtilities.h"

namespace korvane {

namespace {

const char* Flag(bool value) {
    return value ? "True" : "False";
}

}  // namespace

std::string PlainNumber(double value) {
    if (value == 0) {
        return "0";  // also for -0
    }
    char buffer[40];
    // Fifteen digits can round: 1234567890123456 is written as 1.23456789012346E+15.
    std::snprintf(buffer, sizeof buffer, "%.15G", value);
    return buffer;
}

std::string NumberWithSign(double value) {
    std::string text = PlainNumber(value);
    // Searching from position 0 backwards tests the start only, so 0.5 becomes " .5" and -0.5
    // becomes "-.5", while 10.5 keeps its zero.
    if (text.rfind("0.", 0) == 0) {
        text.erase(0, 1);
    } else if (text.rfind("-0.", 0) == 0) {
        text.erase(1, 1);
    }
    return text[0] == '-' ? text : " " + text;
}

std::string WatchedDirLine(const DirProperties& dir) {
    std::string line = "WatchedDir=\"" + dir.sPath + "\",\"" + dir.FileMask + "\",";
    line += NumberWithSign(dir.MaxDirSpace) + ",";
    line += NumberWithSign(dir.WarningDirSpace) + ",";
    line += std::string(Flag(dir.MonitorDirSpace)) + ",";
    line += NumberWithSign(dir.MaxFilesToKeep) + ",";
    line += std::string(Flag(dir.MonitorFileNumber)) + ",";
    line += NumberWithSign(dir.MaxFileAge) + ",";
    line += std::string(Flag(dir.MonitorFileAge)) + ",";
    line += PlainNumber(dir.DeleteDriveLeft) + ",";
    line += std::to_string(dir.DeleteArchiveStyle) + ",";
    line += PlainNumber(dir.SendEmailPoint) + ",";
    line += std::string(Flag(dir.MonitorBasedOnDriveSpace)) + ",";
    line += std::string(Flag(dir.NotifyIfNonArchivedDeleted)) + ",";
    line += Flag(dir.IncludeSubdirectories);
    return line;
}

std::vector<std::string> NegativeLimits(const DirProperties& dir) {
    const std::pair<const char*, double> limits[] = {
        {"MaxDirSpace", dir.MaxDirSpace},         {"WarningDirSpace", dir.WarningDirSpace},
        {"MaxFilesToKeep", dir.MaxFilesToKeep},   {"MaxFileAge", dir.MaxFileAge},
        {"DeleteDriveLeft", dir.DeleteDriveLeft}, {"SendEmailPoint", dir.SendEmailPoint},
    };
    std::vector<std::string> negative;
    for (const auto& [name, value] : limits) {
        // NaN compares false with everything, so it needs its own test; -0 does not count as
        // negative.
        if (value < 0 || std::isnan(value)) {
            negative.push_back(std::string(name) + " " + PlainNumber(value));
        }
    }
    return negative;
}

DirProperties ReadWatchedDir(std::string_view line) {
    std::vector<std::string> f = SplitFields(ValueText(line), 16);
    // The line holds neither dtLastProcessed nor LastCleaning, so a record read here starts as
    // never cleaned.
    DirProperties dir;
    dir.sPath = Unquote(f[1]);
    dir.FileMask = Unquote(f[2]);
    dir.MaxDirSpace = LeadingNumber(f[3]);
    dir.WarningDirSpace = LeadingNumber(f[4]);
    dir.DeleteDriveLeft = LeadingNumber(f[10]);
    dir.SendEmailPoint = LeadingNumber(f[12]);
    dir.MaxFilesToKeep = ClampedWhole<int32_t>(f[6]);
    dir.MaxFileAge = ClampedWhole<int32_t>(f[8]);
    // Clamped at the field's own width: 40000 is stored as 32767.
    dir.DeleteArchiveStyle = ClampedWhole<int16_t>(f[11]);
    dir.MonitorDirSpace = IniFile::BooleanFromIniString(f[5]);
    dir.MonitorFileNumber = IniFile::BooleanFromIniString(f[7]);
    dir.MonitorFileAge = IniFile::BooleanFromIniString(f[9]);
    dir.MonitorBasedOnDriveSpace = IniFile::BooleanFromIniString(f[13]);
    dir.NotifyIfNonArchivedDeleted = IniFile::BooleanFromIniString(f[14]);
    dir.IncludeSubdirectories = IniFile::BooleanFromIniString(f[15]);
    return dir;
}

}  // namespace korvane
