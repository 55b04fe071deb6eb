// Cutting configuration lines into fields, and their comments off.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "foundations/dtkBasicUtilities.h"

namespace korvane {

// The first N fields of a configuration line, as SplitFields cuts them (missing ones empty).
template <std::size_t N>
std::array<std::string, N> SplitLine(std::string_view text) {
    std::array<std::string, N> fields;
    SplitFields(text, fields);
    return fields;
}

// Text up to the first "#".
inline std::string_view CutComment(std::string_view line) {
    return line.substr(0, line.find('#'));
}

}  // namespace korvane
