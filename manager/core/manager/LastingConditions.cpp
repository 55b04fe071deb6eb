/*
 * Keeps one record per held condition in a map, so that a condition repeated at every check yields
 * a line at its start and then by the monotonic clock; the wall clock serves the text alone.
 */
#include "core/manager/LastingConditions.h"

namespace korvane {

std::optional<std::string> LastingConditions::Seen(const std::string& key, const std::string& line,
                                                   double monotonic, DateTime wall) {
    auto [it, begins] = m_held.try_emplace(key);
    Held& held = it->second;
    if (!begins && monotonic - held.loggedAt < kRepeatSeconds) {
        ++held.unlogged;
        return std::nullopt;
    }
    std::string text = line;
    if (!begins) {
        // The sighting being logged counts too: 9 left unlogged read as "seen 10 times".
        text += " (still so: seen " + std::to_string(held.unlogged + 1) + " times since " +
                held.loggedWall.Text() + ")";
    }
    held.loggedAt = monotonic;
    held.loggedWall = wall;
    held.unlogged = 0;
    return text;
}

std::optional<std::string> LastingConditions::Ended(const std::string& key,
                                                    const std::string& line) {
    if (m_held.erase(key) == 0) {
        return std::nullopt;
    }
    return line;
}

}  // namespace korvane
