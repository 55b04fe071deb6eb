#include "core/manager/RingLock.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "transport.h"

namespace korvane {

namespace {

// FNV-1a, 64 bits: the same in every build, so that every Korvane names a place alike.
std::uint64_t Fnv1a(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : text) {
        hash = (hash ^ c) * 1099511628211ULL;
    }
    return hash;
}

std::string Device(const char* path) {
    struct stat st {};
    if (::stat(path, &st) != 0) {
        return "unknown";
    }
    return std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
}

}  // namespace

std::string RingLock::Place(std::int16_t key) {
    if (tport_format() == TPORT_FORMAT_OWN) {
        const char* ns = std::getenv("KV_RING_NAMESPACE");
        return "own rings in /dev/shm (device " + Device("/dev/shm") + "), namespace " +
               (ns != nullptr && *ns != '\0' ? ns : "none") + ", key " + std::to_string(key);
    }
    struct stat st {};
    const std::string ns = ::stat("/proc/self/ns/ipc", &st) == 0
                               ? std::to_string(static_cast<unsigned long long>(st.st_ino))
                               : std::string("unknown");
    return "System V IPC namespace " + ns + ", key " + std::to_string(key);
}

RingLock::RingLock(std::int16_t key) : m_where(Place(key)) {
    // A place's description can be longer than a socket's name: the name is its hash.
    char name[64];
    const int length = std::snprintf(name, sizeof name, "korvane/ring/%016llx",
                                     static_cast<unsigned long long>(Fnv1a(m_where)));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name, static_cast<size_t>(length));  // [0] is NUL: abstract
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);

    // Close-on-exec: programs Korvane starts must not keep the lock after it ends.
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0) {
        m_error = std::strerror(errno);
        return;
    }
    if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), size) == 0 &&
        ::listen(m_fd, SOMAXCONN) == 0) {
        m_state = State::Held;
        return;
    }
    if (errno != EADDRINUSE) {
        m_error = std::strerror(errno);
        return;
    }
    m_state = State::HeldByAnother;
    ::close(m_fd);
    m_fd = -1;
    FindHolder(&address, size);
}

RingLock::~RingLock() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

// The holder listens on the name; a connection gives its process id without its accepting
// it. A holder between bind and listen, or with a full queue, stays unnamed.
void RingLock::FindHolder(const void* address, unsigned length) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::connect(fd, static_cast<const sockaddr*>(address), length) == 0 &&
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0) {
        m_holder = peer.pid;
    }
    ::close(fd);
}

}  // namespace korvane
