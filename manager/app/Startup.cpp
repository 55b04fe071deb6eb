/*
 * Decides, before anything is supervised, what the command line asks for, which folder holds the
 * help page and which rings still have to be waited for. Parsing gives either a complete set of
 * options or nothing plus an error text. The help search takes the candidate list built here and
 * returns its first match. The ring check keeps no state between calls, so a caller polls it and
 * compares the returned texts.
 */
#include "Startup.h"

#include <unistd.h>

#include <filesystem>

#include "foundations/dtkBasicUtilities.h"
#include "installation/RingPermission.h"
#include "transport.h"

namespace korvane {

namespace {

namespace fs = std::filesystem;

// A lone "-" and an empty argument are not options, so both are taken as the settings file.
bool IsOption(const std::string& arg) {
    return arg.size() > 1 && arg[0] == '-';
}

std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    // For " \tabc " first is 2 and the last kept position is 4, so the length is 4 - 2 + 1 = 3.
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

std::optional<StartOptions> ParseStartOptions(const std::vector<std::string>& args,
                                              std::string& error) {
    StartOptions options;
    bool modeGiven = false;
    bool haveFile = false;
    bool optionsEnded = false;
    std::vector<std::string> modeOptions;  // --json, --wait-for-rings: checked against the mode
    for (const std::string& arg : args) {
        if (!optionsEnded && IsOption(arg)) {
            StartOptions::Mode mode{};
            if (arg == "--") {
                optionsEnded = true;
                continue;
            } else if (arg == "--headless") {
                mode = StartOptions::Mode::Headless;
            } else if (arg == "--check-config") {
                mode = StartOptions::Mode::CheckConfig;
            } else if (arg == "--help" || arg == "-h") {
                mode = StartOptions::Mode::Help;
            } else if (arg == "--without-lock") {
                options.withoutLock = true;
                continue;
            } else if (arg == "--json" || arg == "--wait-for-rings") {
                modeOptions.push_back(arg);
                continue;
            } else {
                error = "unknown option " + arg;
                return std::nullopt;
            }
            // Repeating a mode is accepted, so "--help -h" passes, while "--headless
            // --check-config" is refused.
            if (modeGiven && options.mode != mode) {
                error = "option " + arg + " cannot be combined with the option given before it";
                return std::nullopt;
            }
            modeGiven = true;
            options.mode = mode;
            continue;
        }
        // A flag rather than a test for an empty name, because an empty argument also counts as
        // the one file.
        if (haveFile) {
            error = "at most one settings file (" + options.settingsFile + ", then " + arg + ")";
            return std::nullopt;
        }
        options.settingsFile = arg;
        haveFile = true;
    }
    // Checked only after the loop because the mode may follow its option, as in "--json
    // --check-config". With help chosen, a mismatched option is ignored.
    for (const std::string& option : modeOptions) {
        if (option == "--json" && options.mode == StartOptions::Mode::CheckConfig) {
            options.json = true;
        } else if (option == "--wait-for-rings" && options.mode == StartOptions::Mode::Headless) {
            options.waitForRings = true;
        } else if (options.mode != StartOptions::Mode::Help) {
            error = "option " + option + " goes with " +
                    (option == "--json" ? "--check-config" : "--headless");
            return std::nullopt;
        }
    }
    return options;
}

std::string FindHelpDir(const std::string& ewHelp, const std::vector<std::string>& candidates) {
    // A blank value counts as unset; any other is returned as given, without looking for the page
    // in it.
    if (!Trimmed(ewHelp).empty()) {
        return ewHelp;
    }
    for (const std::string& dir : candidates) {
        std::error_code ec;
        // With the error code, a folder that cannot be examined counts as lacking the page instead
        // of throwing.
        if (!dir.empty() && fs::is_regular_file(fs::path(dir) / "korvane.html", ec)) {
            return dir;
        }
    }
    return {};
}

std::vector<std::string> HelpDirCandidates(const std::string& programPath,
                                           const std::string& sourceDocs) {
    std::vector<std::string> candidates;
    if (!programPath.empty()) {
        // Two steps up: /opt/k/bin/korvane gives /opt/k.
        const fs::path prefix = fs::path(programPath).parent_path().parent_path();
        candidates.push_back((prefix / "share/korvane/help").string());
    }
    candidates.push_back(sourceDocs);
    return candidates;
}

std::vector<std::string> RingsNotReady(const std::vector<WaitedRing>& rings) {
    std::vector<std::string> notReady;
    for (const WaitedRing& ring : rings) {
        if (ring.key == 0) {
            continue;  // named by no name file: never made, and said at start as a problem
        }
        SHM_INFO region{};
        if (tport_attach(&region, ring.key) != 0) {
            const std::string denied = RingPermissionProblem(ring.key);
            // The wait in main.cpp looks for " (" to recognise a reason and compares whole texts
            // to notice a new one, so keep this form stable.
            notReady.push_back(denied.empty() ? ring.name : ring.name + " (" + denied + ")");
            continue;
        }
        if (tport_getflag(&region) == TERMINATE) {
            notReady.push_back(ring.name + " (terminate flag set)");
        }
        // Reached with or without the terminate flag, so repeated polling does not pile up
        // attached regions.
        tport_detach(&region);
    }
    if (tport_format() == TPORT_FORMAT_EARTHWORM) {
        tport_flag_forget(static_cast<int>(getpid()));  // a look is no module
    }
    return notReady;
}

}  // namespace korvane
