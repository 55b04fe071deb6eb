// Programs of a live installation started by a test: each in its own process
// group, its output in a file, and ended with the test even when the test is
// killed on its timeout.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace korvane::testing {

// The child's pid (searched for on PATH), or -1 when fork failed.
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& output) {
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test killed on its timeout leaves nothing behind
        std::FILE* out = std::freopen(output.c_str(), "w", stdout);
        if (out != nullptr) {
            dup2(fileno(stdout), 2);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

}  // namespace korvane::testing
