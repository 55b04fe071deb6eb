// How the bytes of one connected client are carried: the system's socket as
// it is, or a layer over it such as TLS. A server that is given a factory
// makes one stream per accepted socket and reads and writes only through it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>

namespace korvane {

class ClientStream {
  public:
    virtual ~ClientStream() = default;
    // As recv(2) and send(2) on a non-blocking socket: the bytes taken, 0 at
    // the end of the client's input (Recv), or -1 with errno set; EAGAIN
    // asks to try again when the socket is ready (see WantsWrite).
    virtual ssize_t Recv(char* buffer, std::size_t size) = 0;
    virtual ssize_t Send(const char* bytes, std::size_t size) = 0;
    // After an EAGAIN: true when the layer waits for the socket to take
    // bytes (its own, such as a handshake) rather than to bring them.
    virtual bool WantsWrite() const { return false; }
    // The answer is complete: ends the layer's own side of the connection
    // before the socket's sending side is shut.
    virtual void Close() {}
};

// Makes the stream of an accepted socket, which stays the server's to close;
// null refuses the client.
using ClientStreamFactory = std::function<std::unique_ptr<ClientStream>(int fd)>;

}  // namespace korvane
