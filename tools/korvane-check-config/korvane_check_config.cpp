// korvane-check-config [--json] [settings file]: what Korvane sees of the installation
// named by the environment (EW_PARAMS and the other Earthworm variables).
#include <iostream>
#include <string>

#include "foundations/Clock.h"
#include "installation/ConfigReport.h"
#include "installation/EnvironmentFile.h"

namespace {

constexpr const char* kUsage =
    "usage: korvane-check-config [--json] [settings file]\n"
    "Runs Korvane's start-up initialisation against EW_PARAMS and prints the environment,\n"
    "the name tables, the startstop rings and modules, and every problem met.\n"
    "  --json   print JSON (keys environment, names, startstop, watched, notes, problems)\n"
    "Exit status: 0 no problem found, 1 problems listed, 2 usage error, 78 the\n"
    "installation's environment (EW_PARAMS, EW_LOG, EW_INSTALLATION) is missing.\n";

}  // namespace

int main(int argc, char** argv) {
    bool json = false;
    bool options = true;  // until "--"
    std::string settingsFile;
    bool haveFile = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && arg == "--json") {
            json = true;
        } else if (options && (arg == "--help" || arg == "-h")) {
            std::cout << kUsage;
            return 0;
        } else if ((options && arg.size() > 1 && arg[0] == '-') || haveFile) {
            std::cerr << "korvane-check-config: unexpected argument " << arg << "\n" << kUsage;
            return 2;
        } else {
            settingsFile = arg;
            haveFile = true;
        }
    }
    // As Korvane does: an installation not in the environment may be in an environment file,
    // and without it there is nothing to check.
    if (const std::string text = korvane::CompleteEnvironment(std::cerr, "korvane-check-config");
        !text.empty()) {
        std::cerr << "korvane-check-config: " << text << "\nThe configuration is not checked.\n";
        return korvane::kNotConfigured;
    }
    return korvane::PrintConfigReport(std::cout, settingsFile, json);
}
