// The name-file reader on any text: it never fails, and the tables it builds keep their rules.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "installation/NameTables.h"

using korvane::fuzz::Check;

// Reads the text into fresh tables on each run. Problems are counted only to give the reader a
// callback; their number is not judged, since bad lines are allowed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    korvane::NameTables names;
    std::size_t problems = 0;
    names.ReadNameText(text, "fuzz", [&](const std::string&) { ++problems; });
    for (korvane::NameKind kind : {korvane::NameKind::Ring, korvane::NameKind::Module,
                                   korvane::NameKind::Message, korvane::NameKind::Installation}) {
        const korvane::NameTable& table = names.Table(kind);
        Check(table.size() <= korvane::NameTables::kMaxEntries);
        std::set<int> ids;
        for (const korvane::NameEntry& e : table) {
            // insert reports false for an id already in the set, so this fails on a duplicate
            // within one table.
            Check(ids.insert(e.Id).second);
            Check(!e.Name.empty() && e.Name.front() != ' ' && e.Name.back() != ' ');
            // Ring keys are exempt from the one-byte range that the other three kinds must keep.
            Check(kind == korvane::NameKind::Ring || (e.Id >= 0 && e.Id <= 255));
        }
    }
    // Goes from name to key and back, so both lookups must agree on each entry.
    for (const korvane::NameEntry& e : names.RingNames) {
        Check(names.GetRingName(names.GetRingKey(e.Name)) == e.Name);
    }
    for (const korvane::NameEntry& e : names.ModuleNames) {
        Check(names.GetModuleName(names.GetModuleId(e.Name)) == e.Name);
    }
    return 0;
}
