// The module input-file reader on any text: it never fails and the ids it sets agree with the
// name tables.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "installation/GeneralProps.h"
#include "installation/WormUtils.h"

using korvane::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvane::ProgramValues& program = korvane::fuzz::Program(
        "Module MOD_X 5\nModule MOD_WAVESERVERV 142\nInstallation INST_A 3\n");
    std::string_view text(reinterpret_cast<const char*>(data), size);
    korvane::qzGenericModule module(program);
    korvane::qzGeneralProps& g = module.GeneralProps;
    g.ReadInputText(text, "fuzz", program);
    Check(g.ModuleId == program.Names.GetModuleId(g.ModuleName) || g.ModuleName.empty());
    Check(g.InstId == program.Names.GetInstId(g.InstName) || g.InstName == "");
    return 0;
}
