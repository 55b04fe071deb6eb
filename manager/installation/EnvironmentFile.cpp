/*
 * Fills in the installation's variables from the first environment file found and words the
 * message for those still missing. A process that has them all opens no file. Otherwise the places
 * are tried in order, the text is parsed into name and value pairs, and only names the environment
 * leaves empty are set. Problems gather as text on the way and are printed after the file is
 * applied, so a bad line does not hold back the good ones.
 */
#include "installation/EnvironmentFile.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>

#include "foundations/dtkBasicUtilities.h"

namespace korvane {

namespace {

// Letters, digits and underscores, with no digit in front: "_A1" passes, "1A" and "" do not. The
// casts matter because the ctype functions are undefined for negative char values.
bool ValidName(std::string_view name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])) != 0) {
        return false;
    }
    for (char c : name) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_') {
            return false;
        }
    }
    return true;
}

// Dropping \r as well lets files with CRLF line ends parse like the others. For " ab " first is 1
// and the last kept index is 2, so the length is 2 - 1 + 1 = 2.
std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Bytes from 0x80 up pass, so UTF-8 and Latin-1 text in a value is accepted; the cast keeps them
// from comparing as negative.
bool IsControlByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7F;
}

// The text with its control bytes as ^X (NUL as ^@), fit for a terminal and the log.
std::string Visible(std::string_view text) {
    std::string shown;
    for (char c : text) {
        if (IsControlByte(c)) {
            shown += '^';
            // Flipping bit 0x40 gives the caret letter: 0x1B becomes 0x5B, shown as ^[, and 0x7F
            // becomes 0x3F, shown as ^?.
            shown += static_cast<char>(static_cast<unsigned char>(c) ^ 0x40);
        } else {
            shown += c;
        }
    }
    return shown;
}
}  // namespace

std::vector<std::string> MissingEnvironment(const EnvironmentLookup& env) {
    std::vector<std::string> missing;
    for (const char* name : kInstallationVariables) {
        if (Trimmed(env(name)).empty()) {
            missing.emplace_back(name);
        }
    }
    return missing;
}

std::vector<std::string> EnvironmentFilePlaces(const EnvironmentLookup& env) {
    std::vector<std::string> places;
    const std::string config = env("XDG_CONFIG_HOME");
    const std::string home = env("HOME");
    // A set XDG_CONFIG_HOME replaces the place under HOME rather than adding to it; with neither
    // set, only the system-wide file is left.
    if (!config.empty()) {
        places.push_back(config + "/korvane/environment");
    } else if (!home.empty()) {
        places.push_back(home + "/.config/korvane/environment");
    }
    places.emplace_back("/etc/korvane/default.env");
    return places;
}

std::vector<std::pair<std::string, std::string>> ParseEnvironmentFile(
    std::string_view text, std::vector<EnvironmentFileProblem>* problems) {
    std::vector<std::pair<std::string, std::string>> values;
    auto problem = [problems](int line, std::string what) {
        if (problems != nullptr) {
            problems->push_back({line, std::move(what)});
        }
    };
    std::istringstream in{std::string(text)};
    std::string raw;
    for (int number = 1; std::getline(in, raw); ++number) {
        std::string_view line = Trimmed(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') {
            continue;
        }
        if (line.substr(0, 7) == "export ") {
            line = Trimmed(line.substr(7));
        }
        // The first equals sign divides the line, so "A=b=c" gives A the value "b=c".
        const auto equals = line.find('=');
        const std::string_view name =
            equals == std::string_view::npos ? line : Trimmed(line.substr(0, equals));
        if (equals == std::string_view::npos || !ValidName(name)) {
            problem(number, "not NAME=value: " + Visible(line));
            continue;
        }
        std::string_view value = Trimmed(line.substr(equals + 1));
        // The size test keeps a lone quote from matching itself as both ends. Quotes come off
        // after trimming, so blanks inside them stay part of the value.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        // A NUL would cut the value where the environment keeps it; other control bytes are
        // no part of a path or a name.
        if (const auto bad = std::find_if(value.begin(), value.end(), IsControlByte);
            bad != value.end()) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned char>(*bad));
            problem(number, "line skipped: the value of " + std::string(name) +
                                " holds the control byte " + code + ": " + Visible(value));
            continue;
        }
        // As for the shell and systemd, the last assignment of a name wins.
        const auto earlier = std::find_if(values.begin(), values.end(),
                                          [&](const auto& entry) { return entry.first == name; });
        // A repeated name keeps its first position and takes the new value: A=1, B=2, A=3 gives
        // A=3, B=2. Each name thus appears once in the result.
        if (earlier != values.end()) {
            earlier->second = value;
        } else {
            values.emplace_back(name, value);
        }
    }
    return values;
}

std::string ApplyEnvironmentFile(
    const std::vector<std::string>& places, const EnvironmentLookup& env,
    const std::function<void(const std::string&, const std::string&)>& setter,
    std::vector<std::string>& problems) {
    for (const std::string& place : places) {
        std::string text;
        const FileRead read = ReadWholeFile(place, text);
        if (read.status == FileRead::Status::Missing) {
            continue;
        }
        if (!read) {
            problems.push_back("environment file " + place + " cannot be read: " + read.reason);
            // Stopping here keeps a lower-ranked file from silently standing in for one that
            // exists but cannot be read.
            return {};
        }
        std::vector<EnvironmentFileProblem> lines;
        for (const auto& [name, value] : ParseEnvironmentFile(text, &lines)) {
            // Parsing is complete before the first variable is set, so the problem lines are
            // already gathered whatever the setter does.
            if (env(name).empty()) {
                setter(name, value);
            }
        }
        for (const EnvironmentFileProblem& line : lines) {
            problems.push_back("environment file " + place + ":" + std::to_string(line.line) +
                               ": " + line.what);
        }
        return place;
    }
    return {};
}

// Call this before other threads start, since setenv must not run alongside getenv in another
// thread. The overwrite flag of 1 is needed because a variable set to an empty string also counts
// as lacking, and 0 would leave it empty.
std::string CompleteEnvironmentFromFile(std::ostream& err, const std::string& program) {
    const EnvironmentLookup env = SystemEnvironment();
    if (MissingEnvironment(env).empty()) {
        return {};
    }
    std::vector<std::string> problems;
    const std::string read = ApplyEnvironmentFile(
        EnvironmentFilePlaces(env), env,
        [](const std::string& name, const std::string& value) {
            ::setenv(name.c_str(), value.c_str(), 1);
        },
        problems);
    for (const std::string& problem : problems) {
        err << program << ": " << problem << "\n";
    }
    return read;
}

std::string CompleteEnvironment(std::ostream& err, const std::string& program) {
    const EnvironmentLookup env = SystemEnvironment();
    // The places are worked out before the file is applied: the file may itself set HOME or
    // XDG_CONFIG_HOME, and the message must name the places that were searched.
    const std::vector<std::string> places = EnvironmentFilePlaces(env);
    const std::string read = CompleteEnvironmentFromFile(err, program);
    // The lookup asks the process afresh on each call, so this second check sees what the file has
    // just set.
    const std::vector<std::string> missing = MissingEnvironment(env);
    return missing.empty() ? std::string() : MissingEnvironmentText(missing, places, read);
}

std::string MissingEnvironmentText(const std::vector<std::string>& missing,
                                   const std::vector<std::string>& places,
                                   const std::string& read) {
    std::string names;
    for (const std::string& name : missing) {
        names += (names.empty() ? "" : ", ") + name;
    }
    std::string text = "The installation's environment is missing: " + names +
                       (missing.size() == 1 ? " is" : " are") + " not set";
    if (!read.empty()) {
        text += " (not even in " + read + ")";
    }
    text +=
        ".\nKorvane needs EW_PARAMS (the installation's parameter folder), EW_LOG (its log "
        "folder) and EW_INSTALLATION (its installation name, e.g. INST_MENLO). Start Korvane "
        "from a shell that has sourced the installation's Earthworm environment script, or put "
        "the variables, one NAME=value a line, into ";
    for (size_t i = 0; i < places.size(); ++i) {
        // The last place is joined with "or", earlier ones with commas: two places read "a or b",
        // three would read "a, b or c".
        text += (i == 0 ? "" : i + 1 == places.size() ? " or " : ", ") + places[i];
    }
    text += " (the first one found is read).";
    return text;
}

}  // namespace korvane
