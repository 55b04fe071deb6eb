// Feeds arbitrary bytes as the server's answer to one exchange: every line
// handed to the output must end with a line feed and fit the work buffer, and
// the status must be one that an answer can produce.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sockclient.h"

namespace {

void CheckLine(const char* line, VocaroClient*) {
    size_t length = strnlen(line, kWorkBufferSize);
    if (length == 0 || length >= static_cast<size_t>(kWorkBufferSize) || line[length - 1] != '\n') {
        std::abort();
    }
}

bool PossibleStatus(int status) {
    return status == 0 || status == 6 || status == 13 || status == 14 ||
           (status >= 16 && status <= 20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kMaxInput = 256 * 1024;
    size = size < kMaxInput ? size : kMaxInput;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        return 0;
    }
    int buffer = 2 * kMaxInput;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    for (size_t sent = 0; sent < size;) {
        ssize_t n = send(fds[1], data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) {
            size = sent;  // the rest does not fit; the answer is what went in
            break;
        }
        sent += static_cast<size_t>(n);
    }
    close(fds[1]);

    auto record = std::make_unique<VocaroClient>();
    record->Socket = fds[0];
    record->Output = CheckLine;
    record->Action = 0;  // nothing to send: only the answer is read
    record->ClientBlock.Wait = 1;
    std::memcpy(record->ClientBlock.HostList, "alpha\0beta\0", 12);
    record->CurrentHost = record->ClientBlock.HostList;
    std::strcpy(record->PeerText, "127.0.0.1:25378");
    int result = ProcessConnection(record.get());
    if (result < -1 || result > 1 || !PossibleStatus(record->Status)) {
        std::abort();
    }
    CloseVocaServerSocket(record.get());
    return 0;
}
