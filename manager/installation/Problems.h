// The sink for the problems the installation's readers meet.
#pragma once

#include <functional>
#include <string>

#include "foundations/dtkBasicUtilities.h"

namespace korvane {

// Receives one line of text for every problem a reader meets (a missing file, an unknown name, a
// line it skipped). The readers stay lenient; the sink only lets a caller list what went wrong.
using ProblemSink = std::function<void(const std::string&)>;

// A text far longer than any real problem (a hostile file's endless line) arrives shortened.
inline void Report(const ProblemSink& sink, const std::string& text) {
    if (sink) {
        sink(ShortenedText(text));
    }
}

}  // namespace korvane
