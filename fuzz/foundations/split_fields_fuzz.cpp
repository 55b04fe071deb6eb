// The field splitter on any text: the first byte chooses the number of slots
// and whether quotes are honoured; the rest is the text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "foundations/dtkBasicUtilities.h"

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t slots = data[0] % 9;
    const auto mode =
        (data[0] & 0x80) ? korvane::QuoteMode::Ordinary : korvane::QuoteMode::Honoured;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::vector<std::string> fields = korvane::SplitFields(text, slots, mode);
    Require(fields.size() == slots);
    Require(korvane::SplitFields(text, slots, mode) == fields);
    for (const std::string& field : fields) {
        if (field.empty()) {
            continue;
        }
        const bool quoted = mode == korvane::QuoteMode::Honoured && field.front() == '"';
        if (quoted) {
            Require(text.find(field) != std::string_view::npos);
            // Only a closing quote may end it, and nothing follows that.
            Require(field.find('"', 1) == std::string::npos ||
                    field.find('"', 1) == field.size() - 1);
            continue;
        }
        for (const char c : field) {
            const unsigned char u = static_cast<unsigned char>(c);
            Require(u > 32 && u <= 126 && c != ',');
            Require(mode == korvane::QuoteMode::Ordinary || c != '"');
        }
    }
    // More slots never change the fields that already fit.
    const std::vector<std::string> wider = korvane::SplitFields(text, slots + 3, mode);
    Require(std::equal(fields.begin(), fields.end(), wider.begin()));

    std::string unquoted = korvane::Unquote(text);
    Require(unquoted.size() <= text.size());
    return 0;
}
