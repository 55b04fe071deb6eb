// Reading a text line by line, whatever its line ends.
#pragma once

#include <functional>
#include <string_view>

namespace korvane {

using LineHandler = std::function<bool(std::string_view line, int number)>;

// Hands each line of `text` to `line` with its number (from 1). Lines end at LF; a CR before
// the LF is dropped, so CR LF and LF text read alike. `line` returns false to stop early.
void ForEachLine(std::string_view text, const LineHandler& line);

}  // namespace korvane
