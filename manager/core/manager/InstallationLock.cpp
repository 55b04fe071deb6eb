#include "core/manager/InstallationLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "foundations/dtkBasicUtilities.h"

namespace korvane {

std::string InstallationLock::LockFile(const std::string& paramsDir) {
    return JoinPath(paramsDir.empty() ? std::string(".") : paramsDir, ".qzKorvane.lock");
}

InstallationLock::InstallationLock(const std::string& paramsDir) : m_path(LockFile(paramsDir)) {
    // Close-on-exec: programs Korvane starts must not keep the lock after it ends.
    m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (m_fd < 0) {
        m_error = std::strerror(errno);
        return;
    }
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
        m_held = true;
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (::ftruncate(m_fd, 0) != 0 ||
            ::pwrite(m_fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
            // The lock holds all the same; only the next one's message lacks the pid.
        }
        return;
    }
    if (errno != EWOULDBLOCK) {
        m_error = std::strerror(errno);
        return;
    }
    m_heldByAnother = true;
    char text[32] = {};
    const ssize_t n = ::pread(m_fd, text, sizeof text - 1, 0);
    long pid = 0;
    if (n > 0 && std::from_chars(text, text + n, pid).ec == std::errc() && pid > 0) {
        m_holder = static_cast<pid_t>(pid);
    }
}

InstallationLock::~InstallationLock() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

}  // namespace korvane
