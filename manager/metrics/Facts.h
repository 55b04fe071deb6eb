// The facts Korvane gives a monitoring system, read from the manager's state
// at one instant. Plain data, so that both expositions show the same facts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/manager/ModuleState.h"
#include "metrics/MailFacts.h"
#include "metrics/MetricTable.h"
#include "metrics/ProcessFacts.h"
#include "watch/DirProperties.h"

namespace korvane {
class Clock;
class Manager;
class NameTables;
}  // namespace korvane

namespace korvane::metrics {

// A module's state is the window's (ModuleStateOf): its name is ConditionName's.
struct ModuleFacts {
    std::string module;     // module name (MOD_...)
    std::string program;    // executable
    std::string inputFile;  // relative to the parameter directory
    bool up = false;
    double heartbeatAgeSeconds = 0;
    uint64_t restartRequests = 0;
    std::optional<double> lastMessageAgeSeconds;
    ModuleCondition state = ModuleCondition::Waiting;
    int32_t heartbeatIntervalSeconds = 0;
    int32_t allowanceSeconds = 0;
    std::optional<double> restartAgeSeconds;  // since the pending restart request
    bool heard = false;                       // beaten since Korvane began watching
    int64_t silentSeconds = 0;  // without a heartbeat (since the watch began when none came)
    // The last heartbeat's time minus Korvane's clock at its arrival; empty when it had none.
    std::optional<double> heartbeatClockOffsetSeconds{};
};

struct RingFacts {
    std::string name;
    uint64_t receivedMessages = 0;
    uint64_t receivedBytes = 0;
    int64_t messageKinds = 0;
    bool readable = true;
    std::string unreadableReason;  // why Korvane cannot read it, while it cannot
    bool quietByDesign = false;
};

// The traffic of one message type on one ring; only types seen since Korvane started.
struct RingTypeFacts {
    std::string ring;
    std::string type;  // the type's name, or its number when the name files name it not
    uint64_t receivedMessages = 0;
    uint64_t receivedBytes = 0;
};

struct DirectoryFacts {
    std::string directory;
    std::string mask;
    std::optional<CleaningSummary> lastCleaning;
};

// A drive that holds watched directories, as their latest cleaning measured it.
struct DriveFacts {
    std::string drive;  // its mount point
    double sizeBytes = 0;
    double freeBytes = 0;
};

struct Facts {
    std::string version;
    std::string installation;  // EW_INSTALLATION
    std::string identity;      // MyIdentity
    std::string host;          // the machine's host name
    double startTimeSeconds = 0;
    double timeSeconds = 0;  // Korvane's wall clock at the collection
    std::vector<ModuleFacts> modules;
    std::vector<RingFacts> rings;
    std::vector<RingTypeFacts> ringTypes;
    std::vector<DirectoryFacts> directories;
    std::vector<MailerFacts> mailers;
    std::vector<DriveFacts> drives;
    std::optional<ProcessFacts> process;  // Korvane's own process, when /proc tells
    // The metrics listener's own: when the TLS certificate it serves
    // expires (seconds since the epoch); empty without TLS.
    std::optional<double> webTlsCertificateNotAfter;
};

// Who Korvane is: filled by the program at its start.
struct Identity {
    std::string version;
    std::string host;
    double startTimeSeconds = 0;
};

// Korvane's version as the build names it.
std::string KorvaneVersion();

// This machine's host name, "" when it cannot be read.
std::string HostName();

// The drives of the directories' last cleanings, each once (as its latest
// cleaning found it), in the order of the directories; a drive whose size
// could not be read is left out.
std::vector<DriveFacts> DrivesOf(const std::vector<DirectoryFacts>& directories);

// The label of message type `id`: its name in the name files, or its number when they name
// it not or give its name to an earlier type too (so that no two types share a label).
std::string TypeLabel(const NameTables& names, uint8_t id);

// The manager's modules, rings and watched directories now; ages on the
// clock's monotonic time.
Facts CollectFacts(const Manager& manager, const Clock& clock, const Identity& identity);

// A metric's value for one item of its scope; empty when not known (no
// sample is shown then, and null in JSON).
std::optional<double> Value(Metric metric, const Facts& facts);
std::optional<double> Value(Metric metric, const ModuleFacts& module);
std::optional<double> Value(Metric metric, const RingFacts& ring);
std::optional<double> Value(Metric metric, const RingTypeFacts& ringType);
std::optional<double> Value(Metric metric, const DirectoryFacts& directory);
std::optional<double> Value(Metric metric, const DriveFacts& drive);

}  // namespace korvane::metrics
