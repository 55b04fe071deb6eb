// Runs a piece of a test where permissions hold: in a child process that,
// when the test runs as root, first becomes the unprivileged user nobody.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace korvane::testing {

constexpr uid_t kNobody = 65534;

// fn's result (0 to 119), 120 when the child could not give up root, -1 when
// it did not end normally. The caller's scratch folders must let others pass
// (mode 0711) for the child to reach them. Another uid (with the gid of the
// same number) stands for a second unprivileged user.
inline int InUnprivilegedChild(const std::function<int()>& fn, uid_t uid = kNobody) {
    pid_t child = fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) {
            _exit(120);
        }
        _exit(fn());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace korvane::testing
