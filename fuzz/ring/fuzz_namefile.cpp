// The name-file reader on arbitrary text: every table stays within its
// limits and every entry obeys the reader's rules.
#include <cstdint>
#include <set>
#include <string_view>

#include "namefile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    kvring::NameTables t;
    t.ReadText(text);
    for (const kvring::NameTable* table : {&t.rings, &t.modules, &t.messages, &t.installations}) {
        if (table->Entries().size() > kvring::NameTable::kMaxEntries)
            __builtin_trap();
        std::set<int> ids;
        for (const kvring::NameEntry& e : table->Entries()) {
            if (e.name.empty() || e.name.front() == ' ' || e.name.back() == ' ' || e.id < -32768 ||
                e.id > 32767 || !ids.insert(e.id).second)
                __builtin_trap();
        }
    }
    for (std::size_t n : {0, 1, 4})
        if (kvring::SplitFields(text.substr(0, 4096), n).size() != n)
            __builtin_trap();
    return 0;
}
