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

}  // namespace korvane::testing
