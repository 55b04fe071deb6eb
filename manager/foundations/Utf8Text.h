// UTF-8 checks for the installation's 8-bit texts, which are read as Latin-1
// where they are not valid UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane {

// The length of the well-formed UTF-8 sequence that starts at `at` (1 for
// ASCII), 0 when none starts there.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);

// The text itself when it is valid UTF-8; otherwise read as Latin-1 (the way
// the installation's files are read) and converted.
std::string Utf8FromLatin1(std::string_view text);

}  // namespace korvane
