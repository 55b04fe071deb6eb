// Hostile installation files for the readers' tests: FIFOs that would hold a
// reader that waits on them, and a guard that lets such a reader go.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace korvane::testing {

// Replaces whatever is at path by a FIFO.
inline void MakeFifo(const std::string& path) {
    std::filesystem::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
}

// Replaces whatever is at path by a symbolic link to target.
inline void MakeLink(const std::string& path, const std::string& target) {
    std::filesystem::remove(path);
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
}

// Runs work on another thread and gives its result. Work still running after
// the limit is a failure; it is let go by opening and closing the FIFOs for
// writing until it ends, so that a reader stuck on one cannot hang the test.
template <typename Work>
auto WithinLimit(Work work, const std::vector<std::string>& fifos,
                 std::chrono::seconds limit = std::chrono::seconds(10)) {
    auto running = std::async(std::launch::async, std::move(work));
    if (running.wait_for(limit) == std::future_status::timeout) {
        ADD_FAILURE() << "still waiting after " << limit.count() << " s";
        while (running.wait_for(std::chrono::milliseconds(10)) == std::future_status::timeout) {
            for (const std::string& fifo : fifos) {
                const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    close(fd);
                }
            }
        }
    }
    return running.get();
}

}  // namespace korvane::testing
