/*
 * Looks for faults in Korvane's configuration and its surroundings, and hands each one to the
 * caller's sink as a finished sentence, with no summary value at the end. CheckConfiguration is
 * the entry point and runs the checks in a fixed order, so the reports come in that order too. The
 * settings are seen in two ways: as raw text, for problems that need a line number, and through
 * IniFile and the readers of each section, for the values Korvane works with. The ring control
 * settings are read once and shared, because the module name in them also decides the name of
 * today's log file. The checks for the log folder take their system calls from a FolderCalls
 * table, and the port checks combine a trial listen with what /proc tells about the process
 * holding the installation lock.
 */
#include "check/ConfigChecks.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/ipserver/IpServerSettings.h"
#include "core/ipserver/WebConfig.h"
#include "foundations/FileLocks.h"
#include "foundations/dtkBasicUtilities.h"
#include "foundations/qzMessageLogger.h"
#include "installation/SettingsKeys.h"
#include "metrics/MetricsEndpoint.h"
#include "ringaccess/Messages.h"
#include "ringaccess/RingControl.h"
#include "transport.h"

namespace korvane {

namespace {

// Used both to fetch the lines of this section and as the first entry of KnownSections, so the
// value lookups and the spelling check speak of the same section.
constexpr const char* kSection = "Korvane";

// The value of the last line of the section with this key ("StatusRing="), as Korvane reads
// it; empty when there is none.
std::string LastValue(const IniFile& settings, std::string_view key) {
    // Walks all lines and overwrites the value at each match, so with "StatusRing=A" followed by
    // "StatusRing=B" the result is B.
    std::vector<std::string> lines;
    settings.GetProfileSection(kSection, lines);
    std::string value;
    // Index 0 is passed over here and in WatchedDirectories; the key lines are taken from index 1
    // on.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // The key must carry its "=": a bare "StatusRing" would also match a longer key that
        // starts the same way. On a line shorter than the key, substr gives what is there and the
        // comparison fails.
        if (EqualsNoCase(std::string_view(lines[i]).substr(0, key.size()), key)) {
            value = TrimBlanks(IniFile::StringFromIniString(lines[i]));
        }
    }
    return value;
}

// Decimal megabytes, rounded to the nearest whole one: 1500000 bytes give "2 MB" and 400000 bytes
// give "0 MB".
std::string Megabytes(double bytes) {
    return std::to_string(static_cast<long long>(std::llround(bytes / 1000000.0))) + " MB";
}

// A section of the settings file with the keys its reader takes.
struct KnownSection {
    // A view, not a copy: the text it points to has to outlive the section list.
    std::string_view name;
    std::vector<SettingsKey> keys;
};

// Builds the list that CheckSettingsFile compares the file with. Each block fills sections.back(),
// so the keys must be added before the next section is pushed. A key missing here is reported to
// the operator as unknown, so a reader that learns a new key needs it in its list as well.
std::vector<KnownSection> KnownSections() {
    std::vector<KnownSection> sections;
    sections.push_back({kSection, {}});
    for (const SettingsKey& key : KorvaneSettingsKeys()) {
        sections.back().keys.push_back(key);
    }
    sections.push_back({"RingControl", {}});
    // These keys carry just a name; their other properties keep the defaults of SettingsKey.
    for (std::string_view key : RingControlSettingsKeys()) {
        sections.back().keys.push_back({.name = key});
    }
    // One key list serves two sections, because [IpServer] and the metrics section are both read
    // by ReadIpServerSettings.
    std::vector<SettingsKey> listener;
    for (std::string_view key : IpServerSettingsKeys()) {
        listener.push_back({.name = key, .blanksDropped = true});
    }
    sections.push_back({"IpServer", listener});
    sections.push_back({metrics::kSection, listener});
    // The keys that the metrics section has beyond those of a listener. They are marked lookedUp,
    // so an indented line with one of them is accepted, while an indented listener key in the same
    // section is reported.
    sections.back().keys.push_back({.name = metrics::kEnabledKey,
                                    .value = SettingsKey::Value::Boolean,
                                    .lookedUp = true,
                                    .blanksDropped = true});
    sections.back().keys.push_back(
        {.name = metrics::kWebConfigFileKey, .lookedUp = true, .blanksDropped = true});
    sections.push_back({kDesktopSection, {}});
    for (std::string_view key : {kRestoreButtonLeftKey, kRestoreButtonTopKey}) {
        sections.back().keys.push_back({.name = key, .lookedUp = true, .blanksDropped = true});
    }
    return sections;
}

// The known key that the key names: the key itself or, for a per-module key,
// "Key.MODULE_NAME".
const SettingsKey* KnownKey(const KnownSection& section, std::string_view key) {
    // For a per-module key the length test comes first, so that the index of the dot is inside the
    // key, and it asks for at least one character after the dot: with the name "Key", "Key.M"
    // matches (5 > 4) and "Key." does not (4 > 4 fails). The pointer returned leads into the
    // section's own vector and holds as long as that vector is unchanged.
    for (const SettingsKey& known : section.keys) {
        if (EqualsNoCase(key, known.name) ||
            (known.perModule && key.size() > known.name.size() + 1 &&
             key[known.name.size()] == '.' &&
             EqualsNoCase(key.substr(0, known.name.size()), known.name))) {
            return &known;
        }
    }
    return nullptr;
}

// The known key nearest to a key that is none: for "Nam.MOD_X" the per-module one
// with its module, "Name.MOD_X".
std::string NearestKey(const KnownSection& section, std::string_view key) {
    std::vector<std::string_view> names;
    for (const SettingsKey& known : section.keys) {
        names.push_back(known.name);
    }
    // The whole key is a poor measure when a module follows the dot, since the module's letters
    // count as errors. With "Name" known, "Nam.MOD_X" is 6 edits away from it as a whole, but
    // "Nam" is just 1 away, so the suggestion becomes "Name.MOD_X".
    const std::size_t dot = key.find('.');
    if (dot != std::string_view::npos) {
        std::vector<std::string_view> perModule;
        for (const SettingsKey& known : section.keys) {
            if (known.perModule) {
                perModule.push_back(known.name);
            }
        }
        const std::string_view before = key.substr(0, dot);
        const std::string_view nearest = NearestName(before, perModule);
        // The per-module suggestion has to be strictly nearer; on a tie the plain name below is
        // given. The empty test covers a section without per-module keys.
        if (!nearest.empty() && EditDistanceNoCase(before, nearest) <
                                    EditDistanceNoCase(key, NearestName(key, names))) {
            return std::string(nearest) + std::string(key.substr(dot));
        }
    }
    return std::string(NearestName(key, names));
}

// A value that the reading does not take as written: what it is read as instead.
std::string ValueProblem(const SettingsKey& key, const std::string& line) {
    // This is the text as the operator sees it, without outer blanks and quotes. The conversions
    // below get the untouched line instead, so the message quotes what IniFile makes of it.
    const std::string value(Unquote(std::string(TrimBlanks(ValueText(line)))));
    const std::string shown = std::string(key.name) + "=" + value;
    switch (key.value) {
        case SettingsKey::Value::Boolean: {
            // The Spanish words count as written properly too. Any other text, an empty value
            // included, is reported along with the value it is read as.
            for (const char* word : {"True", "False", "Verdadero", "Falso"}) {
                if (EqualsNoCase(value, word)) {
                    return {};
                }
            }
            return shown + " is read as " +
                   (IniFile::BooleanFromIniString(line) ? "True" : "False") +
                   ": write True or False";
        }
        case SettingsKey::Value::Hour: {
            const int hour = IniFile::IntegerFromIniString(line);
            // One or two digits and nothing else. "007" fails this test although it may well be
            // read as 7, and the operator is then asked for a plain hour.
            const bool digits = !value.empty() && value.size() <= 2 &&
                                value.find_first_not_of("0123456789") == std::string::npos;
            // The range comes before the spelling, because an hour out of range has the graver
            // effect: "24" is made of digits and still stops the report, while an odd spelling
            // that lands in 0 to 23 just deserves a hint.
            if (hour < 0 || hour > 23) {
                return shown + " is read as " + std::to_string(hour) +
                       ", no hour of the day: the daily status report is never sent; write an "
                       "hour from 0 to 23";
            }
            if (!digits) {
                return shown + " is read as " + std::to_string(hour) +
                       ": write a whole hour from 0 to 23";
            }
            return {};
        }
        case SettingsKey::Value::Text:
            return {};
    }
    // Reached only with a value outside the enumeration, which is treated as having no problem.
    return {};
}

// Every line of the settings file that no reader takes as the operator meant: a section or a
// key Korvane does not know (with the known name nearest to it), a line outside the sections
// or in a section read a second time, and a value that is read otherwise than written.
void CheckSettingsFile(const std::string& path, const ProblemSink& problems) {
    std::string text;
    if (!ReadWholeFile(path, text)) {
        return;  // said with the settings file itself
    }
    // The pointers current and known below lead into this vector, so it must stay alive and
    // unchanged through the whole loop.
    const std::vector<KnownSection> sections = KnownSections();
    std::vector<std::string_view> sectionNames;
    for (const KnownSection& section : sections) {
        sectionNames.push_back(section.name);
    }
    // Runs parallel to sections: the line where each one was first seen. Lines are counted from 1
    // here, which leaves 0 free to mean "not seen yet".
    std::vector<std::size_t> firstLine(sections.size(), 0);
    const KnownSection* current = nullptr;
    bool inSection = false;  // after a section line, known or not
    std::size_t number = 0;
    // The line counter moves in the loop header, so the many continue statements below still count
    // their line. The position goes one past each line feed, so a file ending in one yields no
    // extra empty line, and a last line without one is still read.
    for (std::size_t at = 0; at < text.size(); ++number) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end;
        std::string line = text.substr(at, end - at);
        at = end + 1;
        // Lets a file with CR LF line ends be judged like one with plain LF; otherwise the
        // carriage return would stay at the end of the line.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::string where =
            "settings file " + path + " line " + std::to_string(number + 1) + ": ";
        // A view into line, which lives until the end of this pass. Comment lines are recognised
        // after trimming, so an indented one is skipped as well.
        const std::string_view trimmed = TrimBlanks(line);
        if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#') {
            continue;
        }
        if (trimmed[0] == '[') {
            // In "[Metrics]" the bracket is found at 8, so 7 characters are taken from position 1.
            // Without a closing bracket the count becomes huge and substr cuts it to the rest of
            // the line.
            const std::string_view name = TrimBlanks(trimmed.substr(1, trimmed.find(']') - 1));
            // Both are set before the name is looked up. An unknown or repeated section then
            // leaves current null, and its lines are passed over silently, while inSection keeps
            // them from being called lines before the first section.
            inSection = true;
            current = nullptr;
            const auto found = std::find_if(sections.begin(), sections.end(), [&](const auto& s) {
                return EqualsNoCase(s.name, name);
            });
            if (found == sections.end()) {
                Report(problems, where + "unknown section [" + std::string(name) +
                                     "], its lines are not read (did you mean [" +
                                     std::string(NearestName(name, sectionNames)) + "]?)");
                continue;
            }
            // The distance from the start of sections is the index into firstLine; the reference
            // lets the same entry be tested here and filled below.
            std::size_t& first = firstLine[found - sections.begin()];
            if (first != 0) {
                Report(problems, where + "a second [" + std::string(found->name) +
                                     "] section is not read: only the first one, at line " +
                                     std::to_string(first) + ", is");
                continue;
            }
            first = number + 1;
            current = &*found;
            continue;
        }
        if (!inSection) {
            Report(problems, where + std::string(trimmed) +
                                 " comes before the first section and is not read");
            continue;
        }
        if (current == nullptr) {
            continue;  // the section's line says why
        }
        // Lines without "=" and lines such as "=5", where nothing but blanks stands before it, are
        // treated alike: there is no key to look up.
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos || TrimBlanks(line.substr(0, eq)).empty()) {
            Report(problems, where + "[" + std::string(current->name) + "] " +
                                 std::string(trimmed) + " is not a key=value line; it is not read");
            continue;
        }
        // Both forms are kept: for "Port =5" written is "Port " and key is "Port". The trimmed one
        // is looked up, so a stray blank gets its own message instead of being called an unknown
        // key, and comparing the two shows that there was a blank.
        const std::string_view written = std::string_view(line).substr(0, eq);
        const std::string_view key = TrimBlanks(written);
        const SettingsKey* known = KnownKey(*current, key);
        if (known == nullptr) {
            Report(problems, where + "unknown key " + std::string(key) + " in [" +
                                 std::string(current->name) +
                                 "], the line is not read (did you mean " +
                                 NearestKey(*current, key) + "?)");
            continue;
        }
        // A section read as lines drops a line that begins with a blank.
        const bool indented = (line[0] == ' ' || line[0] == '\t') && !known->lookedUp;
        // An indented key differs from its trimmed form as well, so the message asks about the
        // indent first. Keys marked blanksDropped may have blanks before the "=", but unless they
        // are also lookedUp they still may not be indented.
        if (indented || (!known->blanksDropped && written != key)) {
            Report(problems, where + "[" + std::string(current->name) + "] " + std::string(key) +
                                 (indented ? " begins with a blank, and such a line is not read: "
                                             "write it at the start of the line"
                                           : " has a blank before its \"=\", which makes it "
                                             "another key, and the line is not read: write " +
                                                 std::string(key) + "= without blanks"));
            continue;
        }
        // Values are judged last, on lines that passed the tests above; for a line that is not
        // read at all, a remark on its value would mislead.
        if (const std::string why = ValueProblem(*known, line); !why.empty()) {
            Report(problems, where + "[" + std::string(current->name) + "] " + why);
        }
    }
}

// A missing type does not stop Korvane; its messages then carry the unknown id, and that is what
// the problem tells. The status message is left to CheckKorvaneNames, which can name the line to
// add together with the one for the module.
void CheckMessageTypes(const ConfigCheckInput& in, const ProblemSink& problems) {
    const std::pair<const char*, const char*> needed[] = {
        {HeartbeatMessage::TypeName, "heartbeats are sent and read"},
        {RestartRequest::TypeName, "restart requests go out"},
    };  // TYPE_KVSTATUS: CheckKorvaneNames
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
    // Returns after the first failure, so one misspelt ring gives one problem and not a second
    // about the startstop file.
    if (!in.program.Names.Contains(NameKind::Ring, ring)) {
        Report(problems, setting + " " + ring + " names no ring of the name files; " + consequence);
        return;
    }
    // Without a startstop file in the input there is no list to compare with, and the name files
    // alone decide.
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

void CheckSettingsNames(const ConfigCheckInput& in, const RingControlSettings& control,
                        const ProblemSink& problems) {
    // An empty setting is no problem here; the check is about names that were given and lead
    // nowhere.
    const std::string statusRing = LastValue(in.program.Settings, "StatusRing=");
    if (!statusRing.empty()) {
        CheckNamedRing(in, "StatusRing", statusRing, "status messages are not delivered", problems);
    }
    // The "=" is added because LastValue matches on the key with it. Each ring of the list is
    // checked by itself, so several wrong names give several problems.
    for (const std::string& ring :
         SplitNames(LastValue(in.program.Settings, std::string(kQuietRingsKey) + "="))) {
        CheckNamedRing(in, std::string(kQuietRingsKey), ring, "no ring is declared quiet by it",
                       problems);
    }
    if (!control.heartbeatRing.empty()) {
        CheckNamedRing(in, "[RingControl] HeartbeatRing", control.heartbeatRing,
                       "Korvane's heartbeat goes nowhere", problems);
    }
    // The reader of [RingControl] has already put the refused values into words; they only get the
    // section's name in front.
    for (const std::string& text : control.refused) {
        Report(problems, "[RingControl] " + text);
    }
}

// The first id from `from` up to 254 that no entry of the table has; 255 when all are taken.
int FreeId(const NameTable& table, int from) {
    // With ids 150 and 151 in the table and a start at 150, the answer is 152. The table need not
    // be sorted, as each candidate is compared with all entries.
    for (int id = from; id < NameTables::kUnknownId; ++id) {
        if (std::none_of(table.begin(), table.end(),
                         [id](const NameEntry& e) { return e.Id == id; })) {
            return id;
        }
    }
    return NameTables::kUnknownId;
}

// Stock Earthworm name files name neither Korvane's module nor its status message type; the
// installation adds them to earthworm.d. Each problem gives the line to add, with an id that is
// still free; one problem names both lines when both are missing.
void CheckKorvaneNames(const ConfigCheckInput& in, const std::string& moduleName,
                       const ProblemSink& problems) {
    const NameTables& names = in.program.Names;
    const std::string unknown = std::to_string(NameTables::kUnknownId);
    // Both flags mean "missing": true when the name files lack the name.
    const bool module = !names.Contains(NameKind::Module, moduleName);
    const bool type = !names.Contains(NameKind::Message, StatusMessage::TypeName);
    // The search starts at 2, so ids 0 and 1 are not proposed for the module.
    const std::string moduleLine =
        "\"Module " + moduleName + " " + std::to_string(FreeId(names.ModuleNames, 2)) + "\"";
    // The upper part of the range is tried first. With 150 to 254 all taken, the second search
    // starts at 100 and can find one of 100 to 149.
    int typeId = FreeId(names.MessageNames, 150);  // an installation's own types: 100 to 255
    if (typeId == NameTables::kUnknownId) {
        typeId = FreeId(names.MessageNames, 100);
    }
    const std::string typeLine =
        "\"Message " + std::string(StatusMessage::TypeName) + " " + std::to_string(typeId) + "\"";
    const std::string moduleText = "[RingControl] ModuleName " + moduleName +
                                   " is not in the name files; Korvane sends as module " + unknown;
    const std::string typeText = "message type " + std::string(StatusMessage::TypeName) +
                                 " is not in the name files; status messages go out as type " +
                                 unknown;
    if (module && type) {
        Report(problems, moduleName + " and " + StatusMessage::TypeName +
                             " are not in the name files (stock Earthworm name files have "
                             "neither): Korvane sends as module " +
                             unknown + " and its status messages go out as type " + unknown +
                             "; add these two lines to earthworm.d: " + moduleLine + " and " +
                             typeLine);
    } else if (module) {
        Report(problems, moduleText + "; add the line " + moduleLine + " to earthworm.d");
    } else if (type) {
        Report(problems, typeText + "; add the line " + typeLine + " to earthworm.d");
    }
}

// Today's log file is named as Korvane names it once its ring control has its module id.
void CheckLogDirectory(const ConfigCheckInput& in, const std::string& moduleName,
                       const ProblemSink& problems) {
    // This logger serves to work out a file name. The folder, the program name and the module id
    // go in before DatedLogPath is asked, since the path is made from them.
    qzMessageLogger logger(in.program.clock, &in.program.messageBox);
    logger.SetLogdir(in.logDirectory);
    logger.LetFileName(in.program.ProgramName, in.program.Names.GetModuleId(moduleName));
    // The date comes from the program's clock, not straight from the system, so the file looked
    // for is the one that clock puts today.
    CheckLogFolder(in.logDirectory, logger.DatedLogPath(in.program.clock.Now()),
                   FolderCalls::System(), problems);
}

// Korvane names the lock's holder in the parameter folder and writes the start-up backup
// beside it.
void CheckParamsDirectory(const ConfigCheckInput& in, const ProblemSink& problems) {
    const std::string dir(TrimBlanks(in.program.ParamsDir));
    struct stat st {};
    // The order matters: st holds nothing useful until stat has succeeded, so the test for a
    // directory comes last.
    if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return;  // the environment's own problem
    }
    // Making or renaming an entry in a folder needs the right to search it as well as to write it,
    // hence both bits. access() asks for the real user of the process, not the effective one.
    auto writable = [](const std::string& path) {
        return ::access(path.c_str(), W_OK | X_OK) == 0;
    };
    // The lock is taken on the folder itself; the file naming its holder is written as a new
    // file renamed over the old one, which needs the folder writable.
    if (!writable(dir)) {
        const std::string lock = JoinPath(dir, ".qzKorvane.lock");
        Report(problems, "parameter folder " + dir + " cannot be written: Korvane cannot name " +
                             "its process in " + lock + " (the lock itself still holds)");
    }
    // A sibling of the parameter folder: for /run/params it is /run/OldParams.
    const std::string oldParams = dir + "/../OldParams";
    // An existing backup folder must itself be writable; one that is not there yet has to be made,
    // which takes a writable parent. The message repeats the existence test to say "written" or
    // "made".
    if (::access(oldParams.c_str(), F_OK) == 0 ? !writable(oldParams) : !writable(dir + "/..")) {
        Report(problems, "backup folder " + oldParams + " cannot be " +
                             (::access(oldParams.c_str(), F_OK) == 0 ? "written" : "made") +
                             ": no backup of the configuration files is made at start");
    }
}

void CheckStartStopRings(const ConfigCheckInput& in, const ProblemSink& problems) {
    if (in.startStop == nullptr) {
        return;
    }
    const std::string file = "startstop file " + in.startStopPath;
    // The second case is asked only when slots are declared, so a file without an nRing line is
    // not also blamed for having no Ring line. The size check below runs in either case.
    if (in.startStop->RingSlots() == 0) {
        Report(problems, file + " has no nRing line (or nRing 0): Korvane reads no ring");
    } else if (in.startStop->Rings().empty()) {
        Report(problems, file + " has no Ring line: Korvane reads no ring");
    }
    // The transport's limit is in bytes and the startstop sizes are in kB, so it is converted once
    // here. A ring of exactly this size passes.
    constexpr long kLargestKb = TPORT_MAX_SIZE / 1024;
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

// The start-up program kills a module that ignores SIGTERM (a hung one) only when HardKillDelay
// is above 0; otherwise it gives up, and a restart request cannot bring the module back.
void CheckHardKillDelay(const ConfigCheckInput& in, const ProblemSink& problems) {
    if (in.startStop == nullptr || in.startStop->iHardKillDelay > 0) {
        return;
    }
    Report(problems, "startstop file " + in.startStopPath + ": HardKillDelay is " +
                         std::to_string(in.startStop->iHardKillDelay) +
                         " or missing: the start-up program then never sends SIGKILL, so a hung "
                         "module is not restarted and Korvane's restart requests are in vain; "
                         "set HardKillDelay to a few seconds");
}

// The listener's values, and whether it can listen now: a port in use or an
// address that is not this machine's. Port 0 takes any free port. A port held by the Korvane
// running on this installation (runner, 0 when none runs) is its own and only noted.
void CheckListener(const IniFile& settings, const std::string& section, const std::string& what,
                   const IpServerSettings& defaults, pid_t runner, const ProblemSink& notes,
                   const ProblemSink& problems) {
    // The reader fills this list with the values it refuses and still returns settings to go on
    // with, so a refused value does not keep the port from being tried.
    std::vector<std::string> refused;
    const IpServerSettings read = ReadIpServerSettings(settings, section, refused, defaults);
    for (const std::string& text : refused) {
        Report(problems, "[" + section + "] " + text);
    }
    // When the bind address is not an IP address, the loopback address stands in for it, so the
    // port can still be tried.
    const std::string address = IsIpAddress(read.bindAddress) ? read.bindAddress : "127.0.0.1";
    if (read.port == 0) {
        return;
    }
    // An empty text means that listening worked. Otherwise the text is the reason and goes into
    // the message as it is.
    if (const std::string why = ListenProblem(address, read.port); !why.empty()) {
        // The case is recognised by comparing texts, so it relies on ListenProblem returning the
        // bare strerror text for a port in use. With anything added to that text, the Korvane now
        // running would no longer be found as the holder.
        const bool inUse = why == std::strerror(EADDRINUSE);
        // Three answers: true when the running Korvane holds the port, false when it does not or
        // was not asked about, and no value when its sockets cannot be seen.
        const std::optional<bool> own =
            inUse && runner > 0 ? ListensOnPort(runner, read.port) : std::optional<bool>(false);
        const std::string process = "process " + std::to_string(runner);
        // Comparing the optional itself with true keeps the undecided case out: without a value
        // the comparison is false, and the port is then reported as a problem.
        if (own == true) {
            Report(notes, "[" + section + "] port " + std::to_string(read.port) +
                              " is in use by the running Korvane (" + process + "), its " + what);
            return;
        }
        std::string by;
        if (inUse) {
            by = runner <= 0 ? " (by another program, or by the Korvane running now)"
                 : own.has_value()
                     ? " (by another program: the Korvane running now, " + process +
                           ", does not hold it)"
                     : " (by another program, or by the Korvane running now, " + process +
                           ", whose sockets this user cannot see: run the "
                           "check as Korvane's user)";
        }
        // An IPv6 address is set in brackets, so that its own colons are not mistaken for the one
        // before the port: ::1 with port 80 becomes [::1]:80.
        const bool v6 = address.find(':') != std::string::npos;
        Report(problems, "[" + section + "] the " + what + " cannot listen on " +
                             (v6 ? "[" + address + "]" : address) + ":" +
                             std::to_string(read.port) + ": " + why + by);
    }
}

void CheckRemoteStatusServer(const ConfigCheckInput& in, const ProblemSink& problems) {
    pid_t runner = InstallationLockHolder(in.program.ParamsDir);
    // With 0 as the runner, a port in use counts as a problem at start-up, when Korvane already
    // holds the lock but none of its ports. Under its own process id the check would search its
    // own descriptors to no purpose.
    if (runner == ::getpid()) {
        runner = 0;  // Korvane's own check at its start, before it listens
    }
    CheckListener(in.program.Settings, "IpServer", "remote status server", {}, runner, in.notes,
                  problems);
    // The value is put back into the form of a settings line so that BooleanFromIniString, which
    // takes whole lines, can judge it by the same rules as other booleans.
    if (IniFile::BooleanFromIniString(
            "Enabled=" + in.program.Settings.GetProfileString("Metrics", "Enabled", 0))) {
        // The metrics listener needs its own default port. The other defaults are those of
        // IpServerSettings, as for the remote status server.
        IpServerSettings metrics;
        metrics.port = kMetricsDefaultPort;
        CheckListener(in.program.Settings, "Metrics", "metrics listener", metrics, runner, in.notes,
                      problems);
    }
}

// The metrics listener's web configuration, read and its certificate and
// key loaded, as the listener would at its start.
void CheckMetricsWebConfig(const ConfigCheckInput& in, const ProblemSink& problems) {
    const std::string setting = metrics::WebConfigSetting(in.program.Settings);
    if (setting.empty()) {
        return;
    }
    std::vector<std::string> found;
    // The loaded result is dropped; what counts here is the list of problems gathered on the way.
    // A relative setting needs the parameter folder to become a path, which is why that is passed
    // along.
    metrics::LoadWebSecurity(metrics::WebConfigPath(setting, in.program.ParamsDir), found);
    for (const std::string& text : found) {
        Report(problems, "[Metrics] " + text);
    }
}

void CheckWatchedDirectories(const ConfigCheckInput& in, const ProblemSink& problems) {
    // The limits are checked even when the folder itself has a problem, so the operator learns
    // about both in one run.
    for (const DirProperties& dir : WatchedDirectories(in.program.Settings)) {
        struct stat st {};
        if (::stat(dir.sPath.c_str(), &st) != 0) {
            Report(problems, "watched directory " + dir.sPath + " does not exist");
        } else if (!S_ISDIR(st.st_mode)) {
            Report(problems, "watched directory " + dir.sPath + " is not a directory");
        }
        for (const std::string& limit : NegativeLimits(dir)) {
            Report(problems, "watched directory " + dir.sPath + ": " + limit +
                                 " is below zero; the directory is not cleaned");
        }
    }
}

}  // namespace

// The lock lies on the folder itself, so the holder is looked up by the folder's stat data, not by
// its path: two spellings of the same folder give the same holder. An empty name stands for the
// current directory, and a folder that cannot be reached counts as having no holder.
pid_t InstallationLockHolder(const std::string& paramsDir) {
    struct stat st {};
    if (::stat(paramsDir.empty() ? "." : paramsDir.c_str(), &st) != 0) {
        return 0;
    }
    return FlockHolder(st);
}

// Linux does not say directly which process owns a port. The socket tables give the inode of each
// listening socket, and the links in /proc/PID/fd give the inodes a process has open; a common
// inode is the proof. Without access to those links the answer stays open instead of becoming
// false.
std::optional<bool> ListensOnPort(pid_t pid, int port) {
    // The inodes of the system's listening sockets on the port...
    std::set<std::string> inodes;
    // An IPv6 socket can also take IPv4 connections and is listed in the second table only, so
    // both are read. A table that cannot be opened, as on a system without IPv6, simply adds
    // nothing.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the header
        while (std::getline(in, line)) {
            // "0: 0100007F:3E96 00000000:0000 0A ... uid timeout inode"
            std::istringstream fields(line);
            // Ten columns separated by blanks; the pairs joined by a colon, such as the queues,
            // count as one. Those in between are read just to reach the inode. State 0A marks a
            // listening socket, so connections made through the same port are left out.
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >>
                  uid >> timeout >> inode) ||
                state != "0A") {
                continue;
            }
            // The port follows the colon in hexadecimal: in "0100007F:3E96" it is 3E96, which is
            // 16022.
            const std::size_t colon = local.rfind(':');
            if (colon != std::string::npos &&
                std::strtol(local.c_str() + colon + 1, nullptr, 16) == port) {
                inodes.insert(inode);
            }
        }
    }
    // ...and whether one of them is among the process's descriptors.
    std::error_code error;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    // The form with an error code does not throw when the folder cannot be opened. A process that
    // has ended in the meantime takes this way too, and the answer is then "not known".
    std::filesystem::directory_iterator entries(fds, error);
    if (error) {
        return std::nullopt;  // another user's process
    }
    for (const auto& entry : entries) {
        // A descriptor may be closed between the listing and this call. The link then reads as an
        // empty path, which matches nothing.
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        // A socket's link reads "socket:[12345]": 14 characters, of which 14 - 9 = 5 are taken
        // from position 8, giving "12345". The two tests before it make sure that the text is long
        // enough for this.
        if (target.starts_with("socket:[") && target.ends_with("]") &&
            inodes.contains(target.substr(8, target.size() - 9))) {
            return true;
        }
    }
    return false;
}

// The real system calls, built once at first use. Each returns 0 or the error number instead of
// leaving it in errno, so a caller of CheckLogFolder can pass other functions that answer with an
// error of its choice.
const FolderCalls& FolderCalls::System() {
    static const FolderCalls calls{
        .access = [](const std::string& path,
                     int mode) { return ::access(path.c_str(), mode) == 0 ? 0 : errno; },
        .statvfs =
            [](const std::string& path, struct statvfs& figures) {
                return ::statvfs(path.c_str(), &figures) == 0 ? 0 : errno;
            },
        .create =
            [](const std::string& folder) {
                // mkstemp replaces the six X in place, which is why it gets the string's own
                // buffer. It creates a new file under an unused name, so a file already in the
                // folder is not touched.
                std::string name = JoinPath(folder, ".korvane-check-XXXXXX");
                const int fd = ::mkstemp(name.data());
                // The error number is taken at once, before another call can change it. On success
                // the file is closed and removed again, so the trial leaves nothing behind.
                if (fd < 0) {
                    return errno;
                }
                ::close(fd);
                ::unlink(name.c_str());
                return 0;
            },
    };
    return calls;
}

// Goes from the coarse causes to the fine ones and returns at each that explains the rest, so one
// cause gives one problem. Figures that cannot be read and a low but usable amount of free space
// do not end it: the trial file is still made after them. An empty todayFile is allowed and means
// that no file of today is known.
void CheckLogFolder(const std::string& logDirectory, const std::string& todayFile,
                    const FolderCalls& calls, const ProblemSink& problems) {
    const std::string dir(TrimBlanks(logDirectory));
    struct stat st {};
    if (dir.empty()) {
        Report(problems, "EW_LOG is not set; Korvane does not start without it");
        return;
    }
    // This goes to the system directly and not through calls, so the folder must really exist even
    // when the caller passes functions of its own.
    if (::stat(dir.c_str(), &st) != 0) {
        // Kept aside first, because building the message can change errno.
        const int error = errno;
        Report(problems, "EW_LOG directory " + dir +
                             (error == ENOENT ? std::string(" does not exist")
                                              : " cannot be reached (" +
                                                    std::string(std::strerror(error)) + ")") +
                             "; nothing can be logged");
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        Report(problems, "EW_LOG " + dir + " is not a directory; nothing can be logged");
        return;
    }
    const std::string folder = "EW_LOG directory " + dir;
    // What else is written there: the status mailer keeps its spool in EW_LOG unless its
    // SpoolDir is absolute.
    const std::string alsoSpool = ", nor can the status mailer's spool there";
    struct statvfs figures {};
    // A failure here is not reported yet. The permission check comes first, and the missing
    // figures are mentioned only if the folder turns out to be writable.
    const int statError = calls.statvfs(dir, figures);
    // Asked before the permissions, because access() would refuse a read-only file system too, and
    // the advice to let the user write the folder would not help there.
    if (statError == 0 && (figures.f_flag & ST_RDONLY) != 0) {
        Report(problems, folder + " is on a read-only file system (" + std::strerror(EROFS) +
                             "): nothing can be logged" + alsoSpool + " be written; mount it " +
                             "read-write or set EW_LOG to a writable folder");
        return;
    }
    // A folder that takes no new file still lets today's file, when it is there, be written.
    const bool todayWritable = !todayFile.empty() && calls.access(todayFile, F_OK) == 0 &&
                               calls.access(todayFile, W_OK) == 0;
    // Shared by the two problems that forbid new files, the missing permission and the failed
    // trial file. In both, an existing file of today can still take lines until the date changes.
    const std::string noNewFile =
        todayWritable ? "today's log file " + todayFile +
                            " is still written, but tomorrow's cannot be made, so nothing is "
                            "logged after midnight"
                      : std::string("nothing can be logged");
    if (const int error = calls.access(dir, W_OK | X_OK); error != 0) {
        Report(problems, folder + " cannot be written (" + std::strerror(error) +
                             "): " + noNewFile + "; let Korvane's user write the folder");
        return;
    }
    if (statError != 0) {
        Report(problems,
               folder + ": its free space cannot be read (" + std::strerror(statError) + ")");
    } else {
        // Blocks open to ordinary users, times the size of a block. The cast comes before the
        // product so that it is worked out in 64 bits: 2000 blocks of 4096 bytes are 8192000
        // bytes, shown below as 8192 kB.
        const std::uint64_t free = static_cast<std::uint64_t>(figures.f_bavail) * figures.f_frsize;
        // Some file systems count no inodes (f_files 0): for them only the blocks tell.
        if (figures.f_bavail == 0 || (figures.f_files > 0 && figures.f_favail == 0)) {
            Report(problems, folder + " is on a full file system (" + std::strerror(ENOSPC) +
                                 "): nothing can be logged" + alsoSpool +
                                 " take a message; make room on it");
            return;
        }
        // A warning without a return: little room and a refused new file are separate causes, and
        // both may be reported.
        if (free < kLogFolderFloorBytes) {
            Report(problems, folder + " has only " + std::to_string(free / 1000) +
                                 " kB free, less than " + Megabytes(kLogFolderFloorBytes) +
                                 ": the log and the status mailer's spool there soon stop being "
                                 "written; make room on its file system");
        }
    }
    // Permission bits are not all: an access list, a quota or an immutable folder refuses a
    // new file too.
    if (const int error = calls.create(dir); error != 0) {
        Report(problems,
               folder + ": no file can be made in it (" + std::strerror(error) + "): " + noNewFile);
    }
}

// The one call for a full check. No check stops those after it, so a single run shows the problems
// of all areas.
void CheckConfiguration(const ConfigCheckInput& input, const ProblemSink& problems) {
    CheckSettingsFile(input.program.SettingsFile, problems);
    CheckMessageTypes(input, problems);
    // [RingControl] as the ring control reads it, once for both checks.
    const RingControlSettings control = ReadRingControlSettings(input.program.SettingsFile);
    CheckSettingsNames(input, control, problems);
    CheckKorvaneNames(input, control.moduleName, problems);
    CheckLogDirectory(input, control.moduleName, problems);
    CheckParamsDirectory(input, problems);
    CheckStartStopRings(input, problems);
    CheckHardKillDelay(input, problems);
    CheckRemoteStatusServer(input, problems);
    CheckMetricsWebConfig(input, problems);
    CheckWatchedDirectories(input, problems);
}

// Unlike LastValue, which keeps the last match, this takes each line with the key, in the order of
// the file: a repeated WatchedDir adds a directory instead of replacing the one before.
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

// Describes a directory's settings in one line. With just an alarm at 500000000 bytes and archive
// style 0, it reads "no limit is switched on; disk alarm below 500 MB free; subdirectories left
// alone; archive flags ignored".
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
    // Must stay right after the four limits: the alarm and the remarks that follow do not delete
    // by themselves and would otherwise hide that no limit is on.
    if (parts.empty()) {
        parts.push_back("no limit is switched on");
    }
    if (dir.SendEmailPoint > 0) {
        parts.push_back("disk alarm below " + Megabytes(dir.SendEmailPoint) + " free");
    }
    parts.push_back(dir.IncludeSubdirectories ? "subdirectories included"
                                              : "subdirectories left alone");
    // Indexed by DeleteArchiveStyle, so the order is fixed, and the bounds in the test below have
    // to follow the length of this array. A style outside 0 to 2 adds no words.
    static const char* const kArchive[] = {"archive flags ignored", "non-archived files only",
                                           "archived files first, then non-archived"};
    if (dir.DeleteArchiveStyle >= 0 && dir.DeleteArchiveStyle <= 2) {
        parts.push_back(kArchive[dir.DeleteArchiveStyle]);
    }
    if (dir.NotifyIfNonArchivedDeleted) {
        parts.push_back("alarm when non-archived files are deleted");
    }
    std::string words;
    // The separator goes before each part except the first. There is at least one part, since the
    // remark on subdirectories is added in either case.
    for (const std::string& part : parts) {
        words += (words.empty() ? "" : "; ") + part;
    }
    return words;
}

}  // namespace korvane
