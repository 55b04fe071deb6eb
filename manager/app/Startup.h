// What korvane checks before it starts: the command line, the help page and,
// for a service, whether the installation's rings exist yet. The
// installation's environment is installation/EnvironmentFile.h.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "installation/EwEnvironment.h"

namespace korvane {

struct StartOptions {
    enum class Mode { Desktop, Headless, CheckConfig, Help };
    Mode mode = Mode::Desktop;
    bool json = false;          // --json, with --check-config
    bool waitForRings = false;  // --wait-for-rings, with --headless
    bool withoutLock = false;   // --without-lock: start when the installation lock cannot be taken
    std::string settingsFile;   // as given; empty for the default
};

// Reads the arguments after the program name. Options may come in any order
// before or after the settings file; "--" ends the options. Nullopt, with
// the reason naming the argument, for an unknown option, an option of
// another mode, or a second settings file.
std::optional<StartOptions> ParseStartOptions(const std::vector<std::string>& args,
                                              std::string& error);

// The folder of the help page korvane.html: EW_HELP when it is set, else the
// first of the candidates (the installed share/korvane/help, then the source
// tree's docs/) that holds the page. Empty when none does.
std::string FindHelpDir(const std::string& ewHelp, const std::vector<std::string>& candidates);
// The candidates for a program at programPath: <prefix>/share/korvane/help
// (the program being <prefix>/bin/korvane), then sourceDocs.
std::vector<std::string> HelpDirCandidates(const std::string& programPath,
                                           const std::string& sourceDocs);

// A ring of the installation, for the wait before supervising.
struct WaitedRing {
    std::string name;
    int16_t key = 0;
};
// The rings that are not ready for supervision: missing, there but not to be
// opened by this process ("WAVE_RING (exists, but permission denied: owner
// ...)"), or still carrying the terminate flag of the run that is ending. A ring without a key (the
// name files lack it) is not waited for. Only looks: nothing is written to a
// ring.
std::vector<std::string> RingsNotReady(const std::vector<WaitedRing>& rings);

}  // namespace korvane
