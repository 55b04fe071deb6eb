// What the installation fuzz targets share: a failed invariant aborts, and one program context
// with name tables lives for the whole run.
#pragma once

#include <cstdlib>
#include <string_view>

#include "foundations/Clock.h"
#include "foundations/MessageBox.h"
#include "installation/WormUtils.h"

namespace korvane::fuzz {

inline void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// A program whose name tables come from `names` (the text of a name file), made once.
inline ProgramValues& Program(std::string_view names) {
    static FakeClock clock;
    static RecordingMessageBox box;
    static ProgramValues* program = [names] {
        auto* p = new ProgramValues(clock, box);
        p->Names.ReadNameText(names, "names");
        return p;
    }();
    return *program;
}

}  // namespace korvane::fuzz
