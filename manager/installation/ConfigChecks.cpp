/*
 * Checks the settings, the name files, the startstop file and the directories on disk against each
 * other, and hands each finding to the caller's sink as one line of text that mostly also tells
 * its consequence. CheckConfiguration runs the checks one after another; they share only the input
 * and the sink, so none depends on what an earlier one found. WatchedDirectories reads the watched
 * directories out of the settings for these checks and for other callers, and LimitsInWords puts
 * the limits of one of them into a sentence.
 */
#include "installation/ConfigChecks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "core/ipserver/IpServerSettings.h"
#include "foundations/dtkBasicUtilities.h"
#include "ringaccess/Messages.h"
#include "ringaccess/RingControl.h"
#include "transport.h"

namespace korvane {

namespace {

constexpr const char* kSection = "Korvane";

// The value of the last line of the section with this key ("StatusRing="), as Korvane reads
// it; empty when there is none.
std::string LastValue(const IniFile& settings, std::string_view key) {
    std::vector<std::string> lines;
    settings.GetProfileSection(kSection, lines);
    std::string value;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // The key includes its equals sign, so "StatusRingX=" is not taken for "StatusRing=", and
        // a line with a blank before the sign does not match either. A later match overwrites the
        // value even when it is empty, which callers then see as not set.
        if (EqualsNoCase(std::string_view(lines[i]).substr(0, key.size()), key)) {
            value = TrimBlanks(IniFile::StringFromIniString(lines[i]));
        }
    }
    return value;
}

// Counts 1,000,000 bytes to the megabyte and rounds to the nearest whole one, so 1,499,999 bytes
// read "1 MB" and 400,000 bytes read "0 MB".
std::string Megabytes(double bytes) {
    return std::to_string(static_cast<long long>(std::llround(bytes / 1000000.0))) + " MB";
}

void CheckMessageTypes(const ConfigCheckInput& in, const ProblemSink& problems) {
    const std::pair<const char*, const char*> needed[] = {
        {HeartbeatMessage::TypeName, "heartbeats are sent and read"},
        {RestartRequest::TypeName, "restart requests go out"},
        {StatusMessage::TypeName, "status messages go out"},
    };
    for (const auto& [type, what] : needed) {
        if (!in.program.Names.Contains(NameKind::Message, type)) {
            Report(problems, "message type " + std::string(type) + " is not in the name files; " +
                                 what + " as type " + std::to_string(NameTables::kUnknownId));
        }
    }
}

// A ring the settings name must be known by name and created by the startstop file.
void CheckNamedRing(const ConfigCheckInput& in, const std::string& setting, const std::string& ring,
                    const std::string& consequence, const ProblemSink& problems) {
    // An unknown name ends the check here, so one setting gives at most one problem even when the
    // startstop file lacks the ring too.
    if (!in.program.Names.Contains(NameKind::Ring, ring)) {
        Report(problems, setting + " " + ring + " names no ring of the name files; " + consequence);
        return;
    }
    // Without a startstop file there is no list of created rings to compare with, so only the name
    // test applies.
    if (in.startStop == nullptr) {
        return;
    }
    for (const StartStopRing& r : in.startStop->Rings()) {
        if (EqualsNoCase(r.Name, ring)) {
            return;
        }
    }
    Report(problems, setting + " " + ring + " is not a ring of the startstop file " +
                         in.startStopPath + "; " + consequence);
}

void CheckSettingsNames(const ConfigCheckInput& in, const ProblemSink& problems) {
    const std::string statusRing = LastValue(in.program.Settings, "StatusRing=");
    if (!statusRing.empty()) {
        CheckNamedRing(in, "StatusRing", statusRing, "status messages are not delivered", problems);
    }
    // Read from the settings file by name, while the StatusRing value above comes from the
    // settings already loaded.
    const RingControlSettings control = ReadRingControlSettings(in.program.SettingsFile);
    if (!control.heartbeatRing.empty()) {
        CheckNamedRing(in, "[RingControl] HeartbeatRing", control.heartbeatRing,
                       "Korvane's heartbeat goes nowhere", problems);
    }
    for (const std::string& text : control.refused) {
        Report(problems, "[RingControl] " + text);
    }
    // Tested even when no heartbeat ring is set, unlike the ring name above.
    if (!in.program.Names.Contains(NameKind::Module, control.moduleName)) {
        Report(problems, "[RingControl] ModuleName " + control.moduleName +
                             " is not in the name files; Korvane sends as module " +
                             std::to_string(NameTables::kUnknownId));
    }
}

// The tests run from general to particular and stop at the first that fails, so one cause is
// reported once. An empty name comes first because the log path is the directory, "/" and the file
// name, which would then start at the root. The last test asks for write and search permission
// together, since creating a file in a directory needs both.
void CheckLogDirectory(const ConfigCheckInput& in, const ProblemSink& problems) {
    const std::string dir(TrimBlanks(in.logDirectory));
    struct stat st {};
    if (dir.empty()) {
        Report(problems, "EW_LOG is not set; the log would be written to /");
    } else if (::stat(dir.c_str(), &st) != 0) {
        Report(problems, "EW_LOG directory " + dir + " does not exist; nothing can be logged");
    } else if (!S_ISDIR(st.st_mode)) {
        Report(problems, "EW_LOG " + dir + " is not a directory; nothing can be logged");
    } else if (::access(dir.c_str(), W_OK | X_OK) != 0) {
        Report(problems, "EW_LOG directory " + dir + " cannot be written; nothing can be logged");
    }
}

void CheckStartStopRings(const ConfigCheckInput& in, const ProblemSink& problems) {
    if (in.startStop == nullptr) {
        return;
    }
    const std::string file = "startstop file " + in.startStopPath;
    if (in.startStop->RingSlots() == 0) {
        Report(problems, file + " has no nRing line (or nRing 0): Korvane reads no ring");
    } else if (in.startStop->Rings().empty()) {
        Report(problems, file + " has no Ring line: Korvane reads no ring");
    }
    // The byte limit is turned into kB, rounding down, so that it compares directly with Size.
    // Multiplying Size by 1024 instead could overflow for a huge number in the file.
    constexpr long kLargestKb = TPORT_MAX_SIZE / 1024;
    // Runs even after a problem with the ring count, so the sizes of any rings that were read are
    // still checked.
    for (const StartStopRing& ring : in.startStop->Rings()) {
        if (ring.Size <= 0) {
            Report(problems, file + ": ring " + ring.Name + " size " + std::to_string(ring.Size) +
                                 " kB is not positive");
        } else if (ring.Size > kLargestKb) {
            Report(problems, file + ": ring " + ring.Name + " size " + std::to_string(ring.Size) +
                                 " kB is larger than the largest ring, " +
                                 std::to_string(kLargestKb) + " kB");
        }
    }
}

void CheckRemoteStatusServer(const ConfigCheckInput& in, const ProblemSink& problems) {
    std::vector<std::string> refused;
    // Called for the refusals it collects; the settings it returns are not needed here.
    ReadIpServerSettings(in.program.Settings, "IpServer", refused);
    for (const std::string& text : refused) {
        Report(problems, "[IpServer] " + text);
    }
}

void CheckWatchedDirectories(const ConfigCheckInput& in, const ProblemSink& problems) {
    for (const DirProperties& dir : WatchedDirectories(in.program.Settings)) {
        struct stat st {};
        if (::stat(dir.sPath.c_str(), &st) != 0) {
            Report(problems, "watched directory " + dir.sPath + " does not exist");
        } else if (!S_ISDIR(st.st_mode)) {
            Report(problems, "watched directory " + dir.sPath + " is not a directory");
        }
        // Separate from the tests of the path, so a directory that is missing and also has a
        // negative limit gives both problems.
        for (const std::string& limit : NegativeLimits(dir)) {
            Report(problems, "watched directory " + dir.sPath + ": " + limit +
                                 " is below zero; the directory is not cleaned");
        }
    }
}

}  // namespace

// The order of these calls is the order in which the problems reach the sink.
void CheckConfiguration(const ConfigCheckInput& input, const ProblemSink& problems) {
    CheckMessageTypes(input, problems);
    CheckSettingsNames(input, problems);
    CheckLogDirectory(input, problems);
    CheckStartStopRings(input, problems);
    CheckRemoteStatusServer(input, problems);
    CheckWatchedDirectories(input, problems);
}

// Every matching line adds an entry, in file order, so a path named twice is listed twice;
// LastValue, by contrast, keeps only the last line of its key.
std::vector<DirProperties> WatchedDirectories(const IniFile& settings) {
    std::vector<std::string> lines;
    settings.GetProfileSection(kSection, lines);
    std::vector<DirProperties> dirs;
    constexpr std::string_view kKey = "WatchedDir=";
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (EqualsNoCase(std::string_view(lines[i]).substr(0, kKey.size()), kKey)) {
            dirs.push_back(ReadWatchedDir(lines[i]));
        }
    }
    return dirs;
}

// Builds the parts first and joins them at the end. With only the file count switched on at 100,
// no alarm point, no subdirectories and archive style 0, the result is "at most 100 files;
// subdirectories left alone; archive flags ignored".
std::string LimitsInWords(const DirProperties& dir) {
    std::vector<std::string> parts;
    if (dir.MonitorDirSpace) {
        parts.push_back("at most " + Megabytes(dir.MaxDirSpace));
    }
    if (dir.MonitorFileNumber) {
        parts.push_back("at most " + std::to_string(dir.MaxFilesToKeep) + " files");
    }
    if (dir.MonitorFileAge) {
        parts.push_back("no file older than " + std::to_string(dir.MaxFileAge) + " days");
    }
    if (dir.MonitorBasedOnDriveSpace) {
        parts.push_back("files deleted while the drive has less than " +
                        Megabytes(dir.DeleteDriveLeft) + " free");
    }
    // Must stay after the four limits and before the parts below: those describe alarms and scope,
    // and would make the list non-empty although nothing limits the directory.
    if (parts.empty()) {
        parts.push_back("no limit is switched on");
    }
    if (dir.SendEmailPoint > 0) {
        parts.push_back("disk alarm below " + Megabytes(dir.SendEmailPoint) + " free");
    }
    parts.push_back(dir.IncludeSubdirectories ? "subdirectories included"
                                              : "subdirectories left alone");
    static const char* const kArchive[] = {"archive flags ignored", "non-archived files only",
                                           "archived files first, then non-archived"};
    // The style indexes a table of three texts, so the range test guards the access; a style
    // outside 0 to 2 is left out of the sentence.
    if (dir.DeleteArchiveStyle >= 0 && dir.DeleteArchiveStyle <= 2) {
        parts.push_back(kArchive[dir.DeleteArchiveStyle]);
    }
    if (dir.NotifyIfNonArchivedDeleted) {
        parts.push_back("alarm when non-archived files are deleted");
    }
    std::string words;
    for (const std::string& part : parts) {
        // No separator goes before the first part, because words is still empty then.
        words += (words.empty() ? "" : "; ") + part;
    }
    return words;
}

}  // namespace korvane
