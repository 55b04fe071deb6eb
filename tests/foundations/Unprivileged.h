// Runs a piece of a test where permissions hold: in a child process that,
// when the test runs as root, first becomes the unprivileged user nobody.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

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

// Why a child cannot act as uid here, or nothing when it can: as root it
// must give up root first, which a user namespace that maps only root
// refuses. Not being root, a child acts as the test's own user.
inline std::optional<std::string> WhyNoUnprivilegedChild(uid_t uid = kNobody) {
    if (geteuid() != 0) {
        return std::nullopt;
    }
    pid_t child = fork();
    if (child == 0) {
        const bool dropped = setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0;
        _exit(dropped ? 0 : errno & 0x7f);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return "no child process could be started to become uid " + std::to_string(uid);
    }
    if (WEXITSTATUS(status) == 0) {
        return std::nullopt;
    }
    return "root cannot become uid " + std::to_string(uid) + " here (" +
           std::strerror(WEXITSTATUS(status)) +
           "; a user namespace that maps only root?): the test needs an unprivileged user";
}

}  // namespace korvane::testing

// Skips the test, with the reason, when its unprivileged children cannot be.
#define KV_SKIP_WITHOUT_UNPRIVILEGED_CHILD(...)                                         \
    do {                                                                                \
        if (const auto why = ::korvane::testing::WhyNoUnprivilegedChild(__VA_ARGS__)) { \
            GTEST_SKIP() << *why;                                                       \
        }                                                                               \
    } while (false)
