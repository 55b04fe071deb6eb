// Runs a shell command line as an operator would, for tests of the programs themselves.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace korvane::testing {

struct CommandOutcome {
    int status = -1;     // the exit status, -1 when the command did not end normally
    std::string output;  // standard output and standard error together
};

inline CommandOutcome RunCommand(const std::string& command) {
    CommandOutcome run;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        run.output.append(buffer, n);
    }
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// A command line that starts `command` in the background with its output in `file`, waits
// until the output (or the files `watched` names, a shell pattern) holds `text`, at most a
// minute, ends it with SIGTERM by its process id, and prints the output: for a program that
// runs until it is told to end.
inline std::string UntilSaid(const std::string& command, const std::string& file,
                             const std::string& text, const std::string& watched = "") {
    return "sh -c '" + command + " >" + file + " 2>&1 & pid=$!; i=0; until grep -qF \"" + text +
           "\" " + (watched.empty() ? file : watched) +
           " 2>/dev/null || [ $i -ge 600 ]; do sleep 0.1; i=$((i+1)); done; kill -TERM $pid; " +
           "wait $pid; cat " + file + "'";
}

}  // namespace korvane::testing
