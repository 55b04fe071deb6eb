// Programs of the build tree run as child processes with their standard
// output on a pipe. Signals go to the child's own process id only.
#ifndef TESTS_ALERTCLIENT_CHILD_H
#define TESTS_ALERTCLIENT_CHILD_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace child {

inline double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A program of the build tree. The test runs from tests/alertclient of the
// tree; KV_BINARY_DIR names the tree when it is set.
inline std::string Binary(const char* relative) {
    if (const char* dir = std::getenv("KV_BINARY_DIR")) {
        return std::string(dir) + "/" + relative;
    }
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string exe(self, n > 0 ? n : 0);
    return exe.substr(0, exe.rfind('/')) + "/../../" + relative;
}

struct Child {
    pid_t pid = -1;
    int out = -1;
    std::string buffered;

    // The next line of standard output, waiting at most seconds.
    std::string Line(double seconds = 5) {
        auto start = std::chrono::steady_clock::now();
        for (;;) {
            size_t nl = buffered.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffered.substr(0, nl + 1);
                buffered.erase(0, nl + 1);
                return line;
            }
            if (Since(start) > seconds) {
                return "";
            }
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char chunk[4096];
                ssize_t n = read(out, chunk, sizeof chunk);
                if (n <= 0) {
                    std::string rest = buffered;
                    buffered.clear();
                    return rest;
                }
                buffered.append(chunk, n);
            }
        }
    }
    std::string Rest(double seconds = 20) {
        std::string all;
        for (std::string line; !(line = Line(seconds)).empty();) {
            all += line;
        }
        return all;
    }
    // Sends sig to this child only; never to a process group or to -1.
    void Signal(int sig) const {
        if (pid > 0) {
            kill(pid, sig);
        }
    }
    // Exit status, or -1 (and the child killed) after seconds.
    int Wait(double seconds = 20) {
        if (pid <= 0) {
            return -1;
        }
        auto start = std::chrono::steady_clock::now();
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (Since(start) > seconds) {
                Signal(SIGKILL);
                waitpid(pid, &status, 0);
                pid = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid = -1;  // reaped: the id may be reused by another process
        close(out);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

inline Child Spawn(const std::vector<std::string>& args) {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    Child child;
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    EXPECT_EQ(rc, 0) << args[0];
    child.pid = rc == 0 ? pid : -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    child.out = fds[0];
    return child;
}

}  // namespace child

#endif  // TESTS_ALERTCLIENT_CHILD_H
