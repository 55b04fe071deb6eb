// The installation's environment as Korvane and its check take it: the
// variables an installation needs, and the environment files (systemd's
// EnvironmentFile format) that supply them when the process lacks them.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "installation/EwEnvironment.h"

namespace korvane {

// The variables an installation needs, in the order they are reported.
inline constexpr const char* kInstallationVariables[] = {"EW_PARAMS", "EW_LOG", "EW_INSTALLATION"};
// Those of them that are unset or blank.
std::vector<std::string> MissingEnvironment(const EnvironmentLookup& env);

// Where the desktop program and the headless one look for the installation's
// environment when the process lacks it, in this order: the user's
// $XDG_CONFIG_HOME/korvane/environment (~/.config when XDG_CONFIG_HOME is
// unset), then /etc/korvane/default.env.
std::vector<std::string> EnvironmentFilePlaces(const EnvironmentLookup& env);

// A line of an environment file that was not taken, and why.
struct EnvironmentFileProblem {
    int line = 0;
    std::string what;
    bool operator==(const EnvironmentFileProblem&) const = default;
};

// NAME=value lines as systemd's EnvironmentFile takes them: blank lines and
// lines starting with # or ; are skipped, an "export " in front is allowed,
// and a value in single or double quotes loses them. A name set twice takes
// its last value, as the shell and systemd give it. Lines without a valid
// name, and values holding a control byte (a NUL would cut the value short),
// are reported in problems and skipped.
std::vector<std::pair<std::string, std::string>> ParseEnvironmentFile(
    std::string_view text, std::vector<EnvironmentFileProblem>* problems = nullptr);

// Reads the first of the places that exists and sets, through setter, each
// of its variables the environment lacks (a set variable wins). Returns the
// file read, or empty when there was none; a file that exists but cannot be
// read gives its problem in problems and ends the search. A problem of a
// line reads "environment file <file>:<line>: <what>".
std::string ApplyEnvironmentFile(
    const std::vector<std::string>& places, const EnvironmentLookup& env,
    const std::function<void(const std::string&, const std::string&)>& setter,
    std::vector<std::string>& problems);

// For this process: when it lacks one of the installation's variables, the
// first environment file of EnvironmentFilePlaces sets those it lacks; each
// problem of the file goes to err as "<program>: <problem>". Returns the
// file read, or empty.
std::string CompleteEnvironmentFromFile(std::ostream& err, const std::string& program);

// The exit status of a start, or a check, stopped by a missing environment or
// settings file (EX_CONFIG); the service unit does not restart on it.
inline constexpr int kNotConfigured = 78;

// CompleteEnvironmentFromFile, then the text that tells which of the
// installation's variables are still missing (MissingEnvironmentText); empty
// when none is.
std::string CompleteEnvironment(std::ostream& err, const std::string& program);

// The text that tells an operator which variables are missing and how to
// give them. `read` is the environment file that was read, if any.
std::string MissingEnvironmentText(const std::vector<std::string>& missing,
                                   const std::vector<std::string>& places, const std::string& read);

}  // namespace korvane
