// Programs run by the live tests as their own children: standard output and
// error to a file, a process group of their own, a signal only ever to the
// child's own id.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Until.h"

namespace livetest {

using kvtest::Until;

// Starts the program (looked up in PATH) with its output in the file, and
// keepFd, when given, left open across the exec; -1 when fork fails.
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& output,
                   int keepFd = -1) {
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test killed on its timeout leaves nothing behind
        if (keepFd >= 0) {
            fcntl(keepFd, F_SETFD, 0);
        }
        std::FILE* out = std::freopen(output.c_str(), "a", stdout);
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

// Waits up to `seconds` for the process to end; its exit status (128 + the
// signal when killed), or -1.
inline int WaitFor(pid_t pid, int seconds) {
    if (pid <= 0) {
        return -1;
    }
    for (int i = 0; i <= seconds * 10; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (i < seconds * 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    return -1;
}

// Asks the child to stop, then kills its group if it does not; sets pid to
// -1. The exit status, or -1 when it had to be killed.
inline int Stop(pid_t& pid, int seconds = 15) {
    if (pid <= 0) {
        return -1;
    }
    int status = WaitFor(pid, 0);
    if (status == -1) {
        kill(pid, SIGTERM);
        status = WaitFor(pid, seconds);
        if (status == -1) {
            kill(-pid, SIGKILL);
            WaitFor(pid, 5);
        }
    }
    pid = -1;
    return status;
}
// The file's text, as much as could be read: a file of /proc whose process
// ends while it is read gives what was read by then (a stream would throw).
inline std::string ReadText(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    char buffer[8192];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return text;
}

// The environment of a live test's installation: the build tree's folders
// first on PATH, the rings in a namespace of the test's own in the
// project's format, the installation's parameter and log folders, no display.
inline void UseInstallation(const std::vector<std::string>& binFolders, const std::string& ns,
                            const std::string& params, const std::string& logs) {
    const std::string bin = std::getenv("KV_BINARY_DIR");
    std::string path;
    for (const std::string& folder : binFolders) {
        path += bin + "/" + folder + ":";
    }
    setenv("PATH", (path + std::getenv("PATH")).c_str(), 1);
    setenv("KV_RING_NAMESPACE", ns.c_str(), 1);
    setenv("KV_RING_FORMAT", "own", 1);
    setenv("EW_PARAMS", params.c_str(), 1);
    setenv("EW_LOG", logs.c_str(), 1);
    setenv("EW_INSTALLATION", "INST_DEMO", 1);
    unsetenv("DISPLAY");
}

}  // namespace livetest
