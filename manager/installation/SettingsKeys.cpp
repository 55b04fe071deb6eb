/*
 * Holds the table of known settings keys and finds the known name closest to a given word.
 * NearestName measures the word against each candidate with EditDistanceNoCase, so its cost grows
 * with the number and length of the names.
 */
#include "installation/SettingsKeys.h"

#include <algorithm>
#include <cctype>
#include <numeric>
#include <vector>

#include "installation/Allowance.h"

namespace korvane {

namespace {

using V = SettingsKey::Value;

// Entries without a second value take the default, Text.
constexpr SettingsKey kKorvaneKeys[] = {
    {"EmailRecipient"},
    {"PriorityEmailRecipient"},
    {"DailyEmailStatusHour", V::Hour},
    {"StartStopIniFile"},
    {"MonitorHeartbeats", V::Boolean},
    {"NoticeFailedRestarts", V::Boolean},
    {"MyIdentity"},
    // Its reader says what a floor takes.
    {.name = kAllowanceFloorKey, .perModule = true, .blanksDropped = true},
    {"WatchedDir"},
    {"StatusRing"},
    {kQuietRingsKey},
};

}  // namespace

std::span<const SettingsKey> KorvaneSettingsKeys() {
    return kKorvaneKeys;
}

std::size_t EditDistanceNoCase(std::string_view a, std::string_view b) {
    // The cast matters: std::tolower is undefined for a negative char.
    auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    // One row of the table at a time: row[j] is the distance of a's prefix to b's first j.
    std::vector<std::size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Keeps the previous row's value at j - 1, which row[j - 1] has lost by the time it is
        // needed. For "ab" against "b" the row goes from 0 1 to 1 1 to 2 1, so the distance is 1.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1,
                               diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string_view NearestName(std::string_view word, std::span<const std::string_view> names) {
    std::string_view nearest;
    std::size_t best = 0;
    for (std::string_view name : names) {
        const std::size_t distance = EditDistanceNoCase(word, name);
        // The strict comparison lets the earlier of two equally near names win.
        if (nearest.empty() || distance < best) {
            nearest = name;
            best = distance;
        }
    }
    return nearest;
}

}  // namespace korvane
