#include "core/manager/InstallationLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "foundations/FileLocks.h"
#include "foundations/dtkBasicUtilities.h"

namespace korvane {

namespace {

std::string DirOf(const std::string& paramsDir) {
    return paramsDir.empty() ? std::string(".") : paramsDir;
}

}  // namespace

std::string InstallationLock::LockFile(const std::string& paramsDir) {
    return JoinPath(DirOf(paramsDir), ".qzKorvane.lock");
}

InstallationLock::InstallationLock(const std::string& paramsDir)
    : m_dir(DirOf(paramsDir)), m_file(LockFile(paramsDir)) {
    // Close-on-exec: programs Korvane starts must not keep the lock after it ends.
    m_fd = ::open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0) {
        m_error = std::strerror(errno);
        return;
    }
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
        m_held = true;
        m_previous = ReadHolderFile();
        WriteHolderFile();
        return;
    }
    if (errno != EWOULDBLOCK) {
        m_error = std::strerror(errno);
        return;
    }
    m_heldByAnother = true;
    FindHolder();
}

InstallationLock::~InstallationLock() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

// Written to a new file renamed over the old name: whatever sits at the name (a link to
// another file included) is replaced, never written into. A failure leaves the lock held.
void InstallationLock::WriteHolderFile() const {
    const std::string temporary = m_file + "." + std::to_string(::getpid());
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    const bool written = ::write(fd, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size());
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), m_file.c_str()) != 0) {
        ::unlink(temporary.c_str());
    }
}

// The system's list of locks names the holder of the directory's lock; the holder file is
// the fallback.
void InstallationLock::FindHolder() {
    struct stat st {};
    if (::fstat(m_fd, &st) == 0) {
        m_holder = FlockHolder(st);
        if (m_holder != 0) {
            return;
        }
    }
    m_holder = ReadHolderFile();
}

// The process id the holder file names, 0 when there is none.
pid_t InstallationLock::ReadHolderFile() const {
    const int fd = ::open(m_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return 0;
    }
    char text[32] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    long pid = 0;
    if (n > 0 && std::from_chars(text, text + n, pid).ec == std::errc() && pid > 0 &&
        pid <= std::numeric_limits<pid_t>::max()) {
        return static_cast<pid_t>(pid);
    }
    return 0;
}

}  // namespace korvane
