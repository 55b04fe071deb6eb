/*
 * Takes a snapshot of the manager's state and answers for single metrics from it. CollectFacts
 * reads the clocks once, copies modules, rings and directories out of the manager, and then
 * derives the drives from the directories. The Value overloads work on the copied facts alone, one
 * overload for each kind of item. An empty optional from them means that the figure is unknown or
 * that the metric does not belong to that kind of item.
 */
#include "metrics/Facts.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include <unistd.h>

#include "core/manager/Manager.h"
#include "foundations/Clock.h"

#ifndef KORVANE_VERSION
#error "KORVANE_VERSION is set by the build"
#endif

namespace korvane::metrics {

// A variable that is set but empty counts as not set, so the version from the build is used.
std::string KorvaneVersion() {
    // For tests only: a restart with another version passes for an upgrade.
    if (const char* version = std::getenv("KV_TEST_VERSION");
        version != nullptr && *version != '\0') {
        return version;
    }
    return KORVANE_VERSION;
}

std::string HostName() {
    // The zero fill and the byte held back keep the name terminated even when gethostname cuts a
    // long name without ending it.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return "";
    }
    return name;
}

// Several directories can lie on one drive, and each cleaning measured that drive at its own time.
// The figures of the latest cleaning win: with cleanings at 100, 200 and 150 seconds the second
// one's stay. Drives keep the order in which they first appear.
std::vector<DriveFacts> DrivesOf(const std::vector<DirectoryFacts>& directories) {
    std::vector<DriveFacts> drives;
    // Runs parallel to `drives`, so both must grow together.
    std::vector<double> measured;  // when each drive's figures were taken
    for (const DirectoryFacts& directory : directories) {
        const std::optional<CleaningSummary>& last = directory.lastCleaning;
        // A drive without a name or a positive size was not measured. Free space is not tested, so
        // a full drive with 0 bytes free is kept.
        if (!last || last->DriveRoot.empty() || last->DriveSizeBytes <= 0) {
            continue;
        }
        const auto known = std::find_if(drives.begin(), drives.end(), [&](const DriveFacts& d) {
            return d.drive == last->DriveRoot;
        });
        const DriveFacts figures{last->DriveRoot, last->DriveSizeBytes, last->DriveFreeBytes};
        if (known == drives.end()) {
            drives.push_back(figures);
            measured.push_back(last->EpochSeconds);
        } else if (const auto at = static_cast<std::size_t>(known - drives.begin());
                   last->EpochSeconds >= measured[at]) {
            *known = figures;
            measured[at] = last->EpochSeconds;
        }
    }
    return drives;
}

// Falls back to the number when the id has no name, or when an earlier entry already uses the same
// name; otherwise two types would share one label. If ids 3 and 7 are both called X and 3 stands
// first, 3 gives "X" and 7 gives "7".
std::string TypeLabel(const NameTables& names, uint8_t id) {
    const NameTable& table = names.MessageNames;
    const auto named =
        std::find_if(table.begin(), table.end(), [id](const NameEntry& e) { return e.Id == id; });
    if (named == table.end() || std::find_if(table.begin(), named, [&](const NameEntry& e) {
                                    return e.Name == named->Name;
                                }) != named) {
        return std::to_string(id);
    }
    return named->Name;
}

namespace {

// Every type seen on every ring, rings in their order, types by number.
void CollectRingTypes(const Manager& manager, std::vector<RingTypeFacts>& out) {
    // One slot for each value of a uint8_t, shared by all rings. An empty slot means that the
    // label has not been looked up yet.
    std::array<std::string, 256> labels;  // made once for each type seen
    for (const RingProps& tally : manager.RingTallies()) {
        const auto& byType = tally.TrafficByType();
        for (std::size_t id = 0; id < byType.size(); ++id) {
            // Types never seen on this ring get no entry, which keeps the list to real traffic.
            if (byType[id].messages == 0) {
                continue;
            }
            if (labels[id].empty()) {
                labels[id] = TypeLabel(manager.Names(), static_cast<uint8_t>(id));
            }
            out.push_back({tally.Name, labels[id], byType[id].messages, byType[id].bytes});
        }
    }
}

}  // namespace

Facts CollectFacts(const Manager& manager, const Clock& clock, const Identity& identity) {
    Facts facts;
    facts.timeSeconds = clock.EpochSeconds();
    facts.version = identity.version;
    facts.startTimeSeconds = identity.startTimeSeconds;
    facts.host = identity.host;
    facts.identity = manager.MyIdentity();
    // Without an environment the installation name stays empty.
    if (const qzEwNt* env = manager.Environment()) {
        facts.installation = env->EwInstallation();
    }
    // Ages are taken from the monotonic clock, so setting the system time does not distort them.
    // One reading serves all modules, which makes their ages comparable.
    const double now = clock.MonotonicSeconds();
    facts.modules.reserve(manager.Modules().size());
    facts.rings.reserve(manager.RingTallies().size());
    facts.directories.reserve(manager.WatchedDirs().Records().size());
    for (size_t i = 0; i < manager.Modules().size(); ++i) {
        // The manager's calls below count modules from 1, while the vector counts from 0.
        const int position = static_cast<int>(i) + 1;
        const qzGeneralProps& g = manager.Modules()[i]->GeneralProps;
        ModuleFacts module;
        module.module = g.ModuleName;
        module.program = g.Executable;
        module.inputFile = g.InputFile;
        // Counted from the same stamp the supervision counts its allowance from.
        module.heartbeatAgeSeconds = std::max(0.0, now - g.HeartbeatRcvdMonotonic());
        // Up once heard: the start-up program's record starts as a beat it never sent.
        module.heard = manager.Heard(position);
        // A module without a heartbeat interval is not judged by its age. With an interval and an
        // allowance of 60 seconds, an age of 60 is still up and 61 is down.
        module.up = module.heard && g.IsRunning() &&
                    (g.HeartBeatInterval <= 0 || module.heartbeatAgeSeconds <= g.Allowance());
        module.restartRequests = g.RestartRequests();
        module.heartbeatIntervalSeconds = g.HeartBeatInterval;
        // Reported as 0 without an interval, because the allowance plays no part in `up` then.
        module.allowanceSeconds = g.HeartBeatInterval > 0 ? g.Allowance() : 0;
        const double restartAge = std::max(0.0, now - g.RestartMonotonic());
        // The age is stored only during a restart; otherwise the field keeps its default.
        if (g.Restarting()) {
            module.restartAgeSeconds = restartAge;
        }
        const ModuleState state = ModuleStateOf(manager, position, now);
        module.state = state.condition;
        module.silentSeconds = state.silentSeconds;
        module.heartbeatClockOffsetSeconds = manager.HeartbeatClockOffset(position);
        // A negative stamp stands for no message yet. Subtracting it would give an age that looks
        // real, so the field is left alone.
        if (g.MessageRcvdMonotonic() >= 0) {
            module.lastMessageAgeSeconds = std::max(0.0, now - g.MessageRcvdMonotonic());
        }
        facts.modules.push_back(std::move(module));
    }
    for (const RingProps& tally : manager.RingTallies()) {
        // An empty problem text means that the ring can be read; the flag and the reason both come
        // from this one call, so they cannot disagree.
        const std::string problem = manager.Rings().ReadProblem(tally.Id);
        facts.rings.push_back({tally.Name, tally.MessagesReceived, tally.BytesReceived,
                               tally.MessageTypesRcvd(), problem.empty(), problem,
                               tally.QuietByDesign});
    }
    CollectRingTypes(manager, facts.ringTypes);
    for (const WatchedDirectories::Record& record : manager.WatchedDirs().Records()) {
        facts.directories.push_back({record->sPath, record->FileMask, record->LastCleaning});
    }
    // Has to follow the loop above, since the drives are worked out from the finished directory
    // list.
    facts.drives = DrivesOf(facts.directories);
    facts.process = OwnProcess();
    facts.mailers = CollectMailers(manager, facts.timeSeconds);
    return facts;
}

std::optional<double> Value(Metric metric, const Facts& facts) {
    switch (metric) {
        case Metric::StartTime:
            return facts.startTimeSeconds;
        case Metric::Time:
            return facts.timeSeconds;
        case Metric::BuildInfo:
        // The information of these two is in their labels; the sample itself is a constant 1.
        case Metric::InstallationInfo:
            return 1;
        case Metric::WebTlsCertificateNotAfter:
            return facts.webTlsCertificateNotAfter;
        default:
            return std::nullopt;
    }
}

std::optional<double> Value(Metric metric, const ModuleFacts& module) {
    switch (metric) {
        case Metric::ModuleUp:
            return module.up ? 1 : 0;
        case Metric::ModuleHeartbeatAge:
            return module.heartbeatAgeSeconds;
        case Metric::ModuleRestartRequests:
            // Counts become doubles, which hold whole numbers exactly up to 2^53.
            return static_cast<double>(module.restartRequests);
        case Metric::ModuleLastMessageAge:
            return module.lastMessageAgeSeconds;
        case Metric::ModuleWaiting:
            return module.state == ModuleCondition::Waiting ? 1 : 0;
        case Metric::ModuleHeartbeatClockOffset:
            return module.heartbeatClockOffsetSeconds;
        default:
            return std::nullopt;
    }
}

std::optional<double> Value(Metric metric, const RingFacts& ring) {
    switch (metric) {
        case Metric::RingReceivedMessages:
            return static_cast<double>(ring.receivedMessages);
        case Metric::RingReceivedBytes:
            return static_cast<double>(ring.receivedBytes);
        case Metric::RingMessageKinds:
            return static_cast<double>(ring.messageKinds);
        case Metric::RingReadable:
            return ring.readable ? 1 : 0;
        case Metric::RingQuietByDesign:
            return ring.quietByDesign ? 1 : 0;
        default:
            return std::nullopt;
    }
}

std::optional<double> Value(Metric metric, const RingTypeFacts& ringType) {
    switch (metric) {
        case Metric::RingTypeReceivedMessages:
            return static_cast<double>(ringType.receivedMessages);
        case Metric::RingTypeReceivedBytes:
            return static_cast<double>(ringType.receivedBytes);
        default:
            return std::nullopt;
    }
}

std::optional<double> Value(Metric metric, const DirectoryFacts& directory) {
    // Every figure of a directory comes from its last cleaning, so before the first one none is
    // known.
    if (!directory.lastCleaning) {
        return std::nullopt;
    }
    const CleaningSummary& last = *directory.lastCleaning;
    switch (metric) {
        case Metric::DirectoryFiles:
            // A cleaning that could not count the files leaves only the file figures unknown; the
            // drive, time and success figures are still given. The explicit optional gives both
            // arms of the conditional one type.
            return last.FilesKnown ? std::optional<double>(static_cast<double>(last.Files))
                                   : std::nullopt;
        case Metric::DirectoryBytes:
            return last.FilesKnown ? std::optional<double>(last.Bytes) : std::nullopt;
        case Metric::DirectoryDriveFree:
            return last.DriveFreeBytes;
        case Metric::DirectoryLastCleaningTime:
            return last.EpochSeconds;
        case Metric::DirectoryLastCleaningSuccess:
            return last.Succeeded ? 1 : 0;
        default:
            return std::nullopt;
    }
}

// No check for missing figures is needed here: DrivesOf lets in only drives with a positive size.
std::optional<double> Value(Metric metric, const DriveFacts& drive) {
    switch (metric) {
        case Metric::DriveSize:
            return drive.sizeBytes;
        case Metric::DriveFree:
            return drive.freeBytes;
        default:
            return std::nullopt;
    }
}

}  // namespace korvane::metrics
