// How long a module may stay silent before Korvane asks for its restart: 2.5 heartbeat
// intervals, at least the interval plus a floor. The floor is 180 s unless the settings section
// "Korvane" sets it, for every module (AllowanceFloorSeconds=N) or for one module named by its
// module name (AllowanceFloorSeconds.MOD_PICKER=N, the name as its input file gives it; any
// case). A module's own key wins over the key for every module.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class IniFile;

// The key of the floor in [Korvane]; "AllowanceFloorSeconds.MOD_NAME" for one module.
inline constexpr std::string_view kAllowanceFloorKey = "AllowanceFloorSeconds";

constexpr std::int32_t kDefaultAllowanceFloor = 180;
// A floor above a day is refused: it would switch supervision off in all but name.
constexpr std::int32_t kMaxAllowanceFloor = 86400;

// Seconds a module may stay silent: 2.5 intervals rounded halves to even, at least the interval
// plus the floor.
std::int32_t HeartbeatAllowance(std::int32_t interval, std::int32_t floor = kDefaultAllowanceFloor);

class AllowanceFloors {
  public:
    // Takes one line of the section ("Key=value"); false when the key is none of the floor's.
    // A value that is not a whole number of seconds from 0 to a day is a problem, and the line
    // is then left out.
    bool ReadLine(const std::string& line);
    // The floor for a module of that name.
    std::int32_t For(std::string_view moduleName) const;
    // The lines that give these floors back, in the order read; empty for the defaults.
    std::vector<std::string> SettingsLines() const;
    // The module names of the per-module keys, as written.
    std::vector<std::string> ModuleNames() const;
    const std::vector<std::string>& Problems() const { return m_problems; }

  private:
    struct Floor {
        std::string module;  // empty: every module
        std::int32_t seconds = kDefaultAllowanceFloor;
    };
    std::vector<Floor> m_floors;  // the last line of a key wins
    std::vector<std::string> m_problems;
};

// The floors of the settings section "Korvane".
AllowanceFloors ReadAllowanceFloors(const IniFile& settings);

}  // namespace korvane
