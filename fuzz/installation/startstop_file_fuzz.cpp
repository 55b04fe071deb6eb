// The startstop reader on any text: it never fails, keeps no more rings than nRing allows, and
// its enumerations give exactly what it read.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "installation/StartStop.h"
#include "installation/WormUtils.h"

using korvane::fuzz::Check;

// The program context and its names are made on the first run and shared by later ones, while the
// qzStartStop object is new each time, so its enumerations start from the beginning.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvane::ProgramValues& program =
        korvane::fuzz::Program("Ring WAVE_RING 1000\nModule MOD_STARTSTOP 1\n");
    std::string_view text(reinterpret_cast<const char*>(data), size);
    korvane::qzStartStop s(program);
    s.ReadInputText(text, "fuzz");
    Check(static_cast<int>(s.Rings().size()) <= s.RingSlots());
    std::string name;
    std::int32_t ringSize = 0;
    for (const korvane::StartStopRing& ring : s.Rings()) {
        // Each call hands out the next ring, so the calls must follow the order of Rings() with
        // none in between.
        Check(s.EnumRings(name, ringSize) && name == ring.Name && ringSize == ring.Size);
    }
    // One call past the last ring must report the end; the modules are checked the same way below.
    Check(!s.EnumRings(name, ringSize));
    std::string prog, input, priority, thread, display;
    for (const korvane::StartStopProcess& p : s.Processes()) {
        Check(s.EnumModules(prog, input, priority, thread, display) && prog == p.Program &&
              input == p.InputFile);
        Check(prog.find('/') == std::string::npos);
    }
    Check(!s.EnumModules(prog, input, priority, thread, display));
    return 0;
}
