/*
 * Works out how many seconds a module may stay silent and keeps the floors that figure rests on.
 * ReadAllowanceFloors passes the section's lines to ReadLine, which stores a floor, records a
 * problem or declines the line. For then looks up the floor that HeartbeatAllowance takes.
 */
#include "installation/Allowance.h"

#include <algorithm>
#include <charconv>

#include "foundations/IniFile.h"
#include "foundations/dtkBasicUtilities.h"

namespace korvane {

namespace {

constexpr std::string_view kKey = kAllowanceFloorKey;

}  // namespace

// The two bounds meet where 1.5 intervals equal the floor, which is 120 s for a floor of 180:
// interval 60 gives max(150, 240) = 240, interval 200 gives max(500, 380) = 500.
std::int32_t HeartbeatAllowance(std::int32_t interval, std::int32_t floor) {
    auto scaled = static_cast<std::int32_t>(RoundHalfEven(2.5 * interval));
    return std::max(scaled, interval + floor);
}

bool AllowanceFloors::ReadLine(const std::string& line) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos || eq < kKey.size() ||
        !EqualsNoCase(std::string_view(line).substr(0, kKey.size()), kKey)) {
        return false;
    }
    std::string_view key = TrimBlanks(std::string_view(line).substr(0, eq));
    std::string module;
    if (key.size() > kKey.size()) {
        if (key[kKey.size()] != '.') {
            return false;  // another key that begins alike
        }
        module = std::string(TrimBlanks(key.substr(kKey.size() + 1)));
        if (module.empty()) {
            m_problems.push_back(std::string(key) + " names no module; the line is ignored");
            return true;
        }
    }
    const std::string value(TrimBlanks(IniFile::StringFromIniString(line)));
    std::int32_t seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // The end test refuses trailing text such as "180s"; an empty or overflowing value comes back
    // as an error. Returning here leaves an earlier floor of the same key in force.
    if (error != std::errc() || end != value.data() + value.size() || seconds < 0 ||
        seconds > kMaxAllowanceFloor) {
        m_problems.push_back(std::string(key) + "=" + value +
                             " is not a whole number of seconds from 0 to " +
                             std::to_string(kMaxAllowanceFloor) + "; the line is ignored");
        return true;
    }
    auto same = [&](const Floor& f) { return EqualsNoCase(f.module, module); };
    // Removing the earlier entry first keeps one entry per name, whatever its case, so For can
    // stop at its first match.
    m_floors.erase(std::remove_if(m_floors.begin(), m_floors.end(), same), m_floors.end());
    m_floors.push_back({module, seconds});
    return true;
}

std::int32_t AllowanceFloors::For(std::string_view moduleName) const {
    std::int32_t all = kDefaultAllowanceFloor;
    for (const Floor& f : m_floors) {
        if (f.module.empty()) {
            // Only remembered, not returned, because the module's own entry may stand later in the
            // list.
            all = f.seconds;
        } else if (EqualsNoCase(f.module, moduleName)) {
            return f.seconds;
        }
    }
    return all;
}

std::vector<std::string> AllowanceFloors::SettingsLines() const {
    std::vector<std::string> lines;
    for (const Floor& f : m_floors) {
        lines.push_back(std::string(kKey) + (f.module.empty() ? "" : "." + f.module) + "=" +
                        std::to_string(f.seconds));
    }
    return lines;
}

std::vector<std::string> AllowanceFloors::ModuleNames() const {
    std::vector<std::string> names;
    for (const Floor& f : m_floors) {
        if (!f.module.empty()) {
            names.push_back(f.module);
        }
    }
    return names;
}

AllowanceFloors ReadAllowanceFloors(const IniFile& settings) {
    std::vector<std::string> lines;
    settings.GetProfileSection("Korvane", lines);
    AllowanceFloors floors;
    for (std::size_t i = 1; i < lines.size(); ++i) {  // the first line is the section's name
        floors.ReadLine(lines[i]);
    }
    return floors;
}

}  // namespace korvane
