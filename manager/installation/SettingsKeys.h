// The keys of the settings section "Korvane" as Korvane reads and writes them back, with the
// values each takes. The configuration check names any other key of the section as a problem,
// and a value that the reading does not take as written.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace korvane {

struct SettingsKey {
    enum class Value {
        Text,     // taken as written
        Boolean,  // True or False (read as true when it holds TRUE or VERDAD)
        Hour,     // a whole hour of the day, 0 to 23
    };
    std::string_view name;
    Value value = Value::Text;
    // Also given for one module: the name, ".", the module name (AllowanceFloorSeconds.MOD_PICK).
    bool perModule = false;
    // Looked up by its name, which finds its line even when the line begins with a blank; the
    // readers of whole sections drop such a line.
    bool lookedUp = false;
    // Its reader drops blanks around the name; the others take the text before "=" as it
    // stands, so that "Name =" is another key.
    bool blanksDropped = false;
};

// Every key of [Korvane]: those ReadSettings takes, WatchedDir (one line per directory), the
// allowance floors, and what SaveSettings writes.
std::span<const SettingsKey> KorvaneSettingsKeys();

// The section where the desktop program keeps the places of its windows, and its keys: the
// restore button's place (its frame's top left, in pixels of the virtual desktop).
inline constexpr std::string_view kDesktopSection = "Desktop";
inline constexpr std::string_view kRestoreButtonLeftKey = "RestoreButtonLeft";
inline constexpr std::string_view kRestoreButtonTopKey = "RestoreButtonTop";

// The key naming the rings that may stay without data by design (a status ring, a ring of rare
// events), separated by commas or blanks: QuietRings=STATUS_RING, HYPO_RING. Their quiet is
// exported, so that no alert fires.
inline constexpr std::string_view kQuietRingsKey = "QuietRings";

// The Levenshtein distance of the two texts, ASCII case ignored.
std::size_t EditDistanceNoCase(std::string_view a, std::string_view b);
// Of the names, the one nearest to word by that distance (the first of equally near ones);
// empty when there is none. For "did you mean ...?".
std::string_view NearestName(std::string_view word, std::span<const std::string_view> names);

}  // namespace korvane
