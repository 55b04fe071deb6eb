// Xvfb started with -displayfd writes the number of the free display it took
// to that descriptor; this reads it.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace korvane::testing {

// ":N" from the read end of the pipe (closed afterwards), empty when nothing
// came within the limit.
inline std::string ReadDisplayFd(int fd, std::chrono::seconds limit = std::chrono::seconds(15)) {
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buffer[32];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            number.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    const size_t end = number.find('\n');
    return end == std::string::npos ? std::string() : ":" + number.substr(0, end);
}

}  // namespace korvane::testing
