// The configuration check: what Korvane sees of its installation at start-up,
// gathered without side effects, and its report as text or JSON.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundations/Clock.h"
#include "installation/EwEnvironment.h"
#include "installation/NameTables.h"

namespace korvane {

// JSON text must be UTF-8; the installation's files are 8-bit text, mostly Latin-1. Valid UTF-8
// is kept, anything else is read as Latin-1.
std::string Utf8(const std::string& text);

// What the manager sees of its installation at start-up: the environment, the four name
// tables, the startstop rings and processes, and every problem met on the way.
struct ConfigReport {
    std::string ringFormat;  // "earthworm" or "own", from KV_RING_FORMAT
    struct Ring {
        std::string name;
        std::int32_t size = 0;
        std::int16_t key = 0;  // 0 when the name files lack the ring
        bool exists = false;   // in the ring format below
        bool known = true;     // named by the name files
        // Why a ring that exists cannot be opened: "exists, but permission denied (owner ...)";
        // empty otherwise.
        std::string denied;
    };
    struct Module {
        std::string executable;
        std::string input_file;
        std::string module_name;
        std::uint8_t module_id = 0;
        std::string inst_name;
        std::uint8_t inst_id = 0;
        std::int16_t heartbeat_interval = 0;
        std::int32_t allowance_floor = 0;  // seconds, from the settings
        std::int32_t allowance = 0;        // seconds of silence before a restart request
    };
    struct Watched {
        std::string path;
        std::string mask;
        std::string limits;  // in words
    };

    // (variable, value) for SYS_NAME, EW_PARAMS, EW_HOME, EW_LOG, EW_VERSION, EW_INSTALLATION,
    // TZ and PATH (the PATH entry that holds EW_HOME).
    std::vector<std::pair<std::string, std::string>> environment;
    NameTables names;
    std::string startstopFile;
    std::vector<Ring> rings;
    std::vector<Module> modules;  // STARTSTOP first, then the module list in order
    std::vector<Watched> watched;
    std::vector<std::string> problems;
    // What is as it should be but worth saying; no problem.
    std::vector<std::string> notes;
};

// Runs the start-up initialisation with `commandLine` (the settings file, or empty for the
// default) against the environment, reads the startstop file named in the settings and every
// module's input file. Writes nothing: no log line, no file, no message box.
ConfigReport BuildConfigReport(std::string_view commandLine, const EnvironmentLookup& env,
                               const Clock& clock);

// The report as text for a person, and as JSON with the top-level keys environment, names,
// startstop, watched, notes and problems.
std::string ConfigReportText(const ConfigReport& report);
nlohmann::json ConfigReportJson(const ConfigReport& report);

// Builds the report for the settings file (empty: the default) against the process's
// environment and the system clock, and prints it as text or JSON. Returns the exit status of
// the check: 0 when it found no problem, 1 when it lists problems.
int PrintConfigReport(std::ostream& out, const std::string& settingsFile, bool json);

}  // namespace korvane
