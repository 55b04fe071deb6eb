/*
 * Carries a request to an alert server over TCP and hands the lines of the answer to the record's
 * Output. SetCLClientMode settles the host and port that ConnectToVocaServer then uses: it goes
 * through the hosts, connects with ConnectServerSocket and lets ProcessConnection send the request
 * and read lines up to the EOT line. The VocaroClient record is the shared state, and its
 * WorkBuffer holds in turn a received line or a message. Waits for connecting and reading run in
 * short slices, so a set TerminateSignal ends them soon. A connection can be held open for the
 * next call.
 */
#include "sockclient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "hostopt.h"
#include "netutil.h"
#include "signals.h"
#include "vo_errno.h"

// The accepted flag of an exchange is the record's MoreLines field: set while
// the host may still take the request, cleared when it refuses it. The remote
// flag is the LocalHost field: 1 when the chosen host is another machine or
// every listed server must see the request, 0 when the loopback address is
// used in place of this machine's name.

namespace {

using Clock = std::chrono::steady_clock;

// Longest wait in one poll, so that a cancel from another thread is seen soon.
constexpr int kSliceMs = 100;

// Neither this text nor gNoHost lies in a HostList, so NextHost gives an empty host after them and
// the walk through the hosts ends.
char gLoopbackHost[] = "127.0.0.1";
char gNoHost[] = "";

const char* kLineError = "Error";
const char* kLineWarn = "Warn ";

// One bit set in any of these masks, or in kFlags2List, makes NeedsEveryServer true, and
// SetCLClientMode then keeps the whole host list.
constexpr uint32_t kEveryServerFlags1 = 0x40000000 | 0x1000000 | 0x800000 | 0x400000 | 0x800;
constexpr uint32_t kEveryServerStrings = 0x1 | 0x2 | 0x4 | 0x1000000;  // -i -g -c -l
constexpr uint32_t kEveryServerExtFlags = 0x10000000 | 0x100;

// The time in at limits a wait only when limited is set.
struct Deadline {
    bool limited;
    Clock::time_point at;
};

// Zero or less means no limit for WaitFor. PauseFor looks only at the time, so a pause of zero
// seconds ends at once.
Deadline After(int seconds) {
    return {seconds > 0, Clock::now() + std::chrono::seconds(seconds)};
}

enum class Wait { Ready, Expired, Terminated, Failed };

// Waits until fd is ready for events, the deadline passes or a terminate
// signal arrives. Failed leaves errno set.
Wait WaitFor(int fd, short events, const Deadline& deadline) {
    for (;;) {
        // Tested on every turn and before the deadline, so a terminate signal wins over an expired
        // wait.
        if (TerminateSignal != 0) {
            return Wait::Terminated;
        }
        int slice = kSliceMs;
        if (deadline.limited) {
            // The rest is cut to whole milliseconds, and less than one counts as expired. With 250
            // ms left and nothing arriving, the slices are 100, 100 and about 50 ms.
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline.at - Clock::now());
            if (left.count() <= 0) {
                return Wait::Expired;
            }
            slice = static_cast<int>(std::min<long>(left.count(), kSliceMs));
        }
        pollfd p{fd, events, 0};
        int rc = poll(&p, 1, slice);
        if (rc > 0) {
            return Wait::Ready;  // errors and hang-ups show in the call that follows
        }
        // An interrupted poll goes round again, where the terminate flag is looked at.
        if (rc < 0 && errno != EINTR) {
            return Wait::Failed;
        }
    }
}

// Sleeps seconds, ending early on a terminate signal.
void PauseFor(int seconds) {
    Deadline deadline = After(seconds);
    while (TerminateSignal == 0 && Clock::now() < deadline.at) {
        poll(nullptr, 0, kSliceMs);
    }
}

const char* HostText(const VocaroClient* r) {
    return r->CurrentHost != nullptr ? r->CurrentHost : "";
}

// Compares the pointer, not the text: a host with the same name stored elsewhere is not in the
// list.
bool InHostList(const VocaroClient* r, const char* host) {
    const char* list = r->ClientBlock.HostList;
    return host >= list && host < list + sizeof r->ClientBlock.HostList;
}

// The host after `host` in the list, or an empty text when none follows.
char* NextHost(VocaroClient* r, char* host) {
    // The list holds NUL-terminated names one after another, closed by an empty one. In "alpha",
    // "beta", "" the step from "alpha" is 5 + 1 characters and lands on "beta"; the next step
    // lands on the empty end.
    if (host == nullptr || !InHostList(r, host)) {
        return gNoHost;
    }
    char* end = r->ClientBlock.HostList + sizeof r->ClientBlock.HostList;
    // The length is bounded by the end of the array, so a last name that fills it gives gNoHost.
    char* next = host + strnlen(host, end - host) + 1;
    return next < end ? next : gNoHost;
}

bool NeedsEveryServer(const VocaroClient* r) {
    const VoBaseBlock& base = r->BaseBlock;
    return (base.Flags1 & kEveryServerFlags1) || (base.StringFlags & kEveryServerStrings) ||
           (base.Flags2 & kFlags2List) || (r->ExtBlock.ExtFlags & kEveryServerExtFlags);
}

// Reads size bytes before the deadline; on failure applies the read rules.
// While waiting on a held connection an expired wait leaves it open, but only
// when `idle` allows it and nothing of the item has arrived: a part-read line
// would put the stream out of step, so that connection is closed.
bool ReadWithin(char* buffer, size_t size, const Deadline& deadline, VocaroClient* r, bool idle) {
    if (r->Socket < 0) {
        return false;
    }
    size_t got = 0;
    while (got < size) {
        Wait w = WaitFor(r->Socket, POLLIN, deadline);
        if (w == Wait::Ready) {
            // MSG_DONTWAIT keeps recv from blocking past the deadline if poll reported data that
            // is not there after all; EAGAIN then leads back to the wait.
            ssize_t n = recv(r->Socket, buffer + got, size - got, MSG_DONTWAIT);
            if (n > 0) {
                got += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
                continue;
            }
            // An orderly close in the middle of the answer is a lost connection.
            r->LastErrno = n == 0 ? ECONNRESET : errno;
        } else {
            r->LastErrno = w == Wait::Expired ? ETIMEDOUT : w == Wait::Terminated ? EINTR : errno;
        }
        bool terminated = TerminateSignal != 0;
        // Only this case returns false with the socket still open. ProcessConnection tells it from
        // a failure by looking at Socket.
        if (r->Action == 3 && w == Wait::Expired && !terminated && idle && got == 0) {
            return false;  // the held connection stays open for the next wait
        }
        // After a terminate signal no socket error is written; ProcessConnection reports the end
        // of the exchange instead.
        if (!terminated) {
            LogClientSocketError(r, VO_CallNames[VO_CALL_RECV]);
        }
        CloseVocaServerSocket(r);
        return false;
    }
    return true;
}

// Connects fd within seconds: 0, or the error (ETIMEDOUT when the time ran
// out, EINTR on a terminate signal).
int ConnectWithin(int fd, const sockaddr_in& address, int seconds) {
    int flags = fcntl(fd, F_GETFL);
    // A blocking connect could not be limited in time, so the descriptor is switched to
    // non-blocking for the attempt.
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        return errno;
    }
    int err = 0;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        err = errno;
        // An interrupted connect goes on in the background, so EINTR is waited for just like
        // EINPROGRESS.
        if (err == EINPROGRESS || err == EINTR) {
            switch (WaitFor(fd, POLLOUT, After(seconds))) {
                case Wait::Ready: {
                    // A writable socket only means that the attempt is over. SO_ERROR says how it
                    // ended, with 0 for connected.
                    socklen_t len = sizeof err;
                    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
                        err = errno;
                    }
                    break;
                }
                case Wait::Expired:
                    err = ETIMEDOUT;
                    break;
                case Wait::Terminated:
                    err = EINTR;
                    break;
                case Wait::Failed:
                    err = errno;
                    break;
            }
        }
    }
    // The old flags return only on success, since WriteServerSocket counts on a blocking send.
    // ConnectServerSocket closes a descriptor that failed.
    if (err == 0 && fcntl(fd, F_SETFL, flags) < 0) {
        err = errno;
    }
    return err;
}

// These errors may pass, so another attempt is made; any other error ends the attempts for this
// host. EINTR is retried only while TerminateSignal is 0, which ConnectServerSocket tests itself.
bool RetryableConnectError(int err) {
    return err == ECONNREFUSED || err == EINTR || err == ENOBUFS || err == ENOSR ||
           err == ETIMEDOUT;
}

// The decimal number at the eighth character of an "Event" line, -1 when none.
int EventNumber(const char* line) {
    // Shorter lines have no eighth character to read.
    if (strnlen(line, 8) < 8) {
        return -1;
    }
    const char* p = line + 7;
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    if (*p < '0' || *p > '9') {
        return -1;
    }
    int value = 0;
    // The bound keeps value from overflowing: reading stops after six significant digits, so
    // "1234567" gives 123456.
    for (; *p >= '0' && *p <= '9' && value < 100000; ++p) {
        value = value * 10 + (*p - '0');
    }
    return value;
}

void KeepLine(VocaroClient* r, const char* line) {
    CopyTruncated(r->LastLine, sizeof r->LastLine, line);
}

// Applies one server line to the status; false when it is not passed on.
bool TakeServerLine(VocaroClient* r, char* line, bool* complete) {
    const int id = GetSktLineID(line);
    // A line of unknown kind gets an empty type, matches no case below and is passed on without
    // changing the status.
    const char* type = id >= 0 ? SktLineIDs[id] : "";
    auto is = [type](const char* name) { return std::strcmp(type, name) == 0; };
    // The host refuses the request. The message is built in WorkBuffer, which ProcessConnection
    // also passes as line, so line must not be read after this. Reading still goes on until EOT.
    if (is("!! No")) {
        r->MoreLines = 0;
        FormatVoMessage(r->WorkBuffer, 6, kLineError, HostText(r), r->PeerText);
        WriteClientError(6, r->WorkBuffer, r);
        return false;
    }
    if (is("EOT  ")) {
        *complete = true;
        return false;
    }
    if (is("IDL  ")) {
        return false;
    }
    if (is("Warn ")) {
        // A warning counts only while the status is below 16, so it never hides an event or error,
        // and the first warning is the one kept.
        if (r->Status < 16) {
            r->Status = 16;
            KeepLine(r, line);
        }
    } else if (is("Event")) {
        int number = EventNumber(line);
        // Event 31 gives status 17, events 25, 26 and 30 give 18, and others leave the status
        // alone.
        int status = number == 31 ? 17 : (number == 30 || number == 25 || number == 26) ? 18 : 0;
        // Event 30 counts as a refusal when another host follows, which makes ConnectToVocaServer
        // go on to that host. On the last host it only sets the status.
        if (number == 30 && NextHost(r, r->CurrentHost)[0] != '\0') {
            r->MoreLines = 0;
        }
        // Events replace each other, so the last one stands, but they do not replace an error (19)
        // or a server exit (20).
        if (status != 0 && r->Status != 19 && r->Status != 20) {
            r->Status = status;
            KeepLine(r, line);
        }
    } else if (is("Error")) {
        // A line that begins "Error=" is passed on but does not count as an error. Status 20
        // outranks 19.
        if (line[5] != '=' && r->Status != 20) {
            r->Status = 19;
            KeepLine(r, line);
        }
    } else if (is("Exit ")) {
        if (std::strncmp(line + 5, "*Server", 7) == 0) {
            r->Status = 20;
            KeepLine(r, line);
        }
    }
    return true;
}

void TerminatedByUser(VocaroClient* r) {
    WriteClientExit(36, VO_Messages[36], r);
}

}  // namespace

void WriteClientData(const char* text, VocaroClient* record) {
    // The quiet flag stops the output only; Status and LastLine are still set by the callers.
    if (record->Output != nullptr && (record->ClientBlock.ClientFlags & kClientQuiet) == 0) {
        record->Output(text, record);
    }
}

void WriteClientError(int code, const char* text, VocaroClient* record) {
    record->Status = code;
    // When the text is LastLine itself, it is already in place and needs no copy.
    if (text != record->LastLine) {
        KeepLine(record, text);
    }
    WriteClientData(text, record);
}

void WriteClientExit(int code, const char* text, VocaroClient* record) {
    record->Status = code;
    int n = std::snprintf(record->LastLine, sizeof record->LastLine, "%s*%s, error %d: %s",
                          SktLineIDs[VO_LINE_EXIT], "vocaroc", code, text);
    // Every output line ends with a line feed, even when the text had none.
    size_t len = std::min<size_t>(n < 0 ? 0 : n, sizeof record->LastLine - 1);
    // When the text fills the buffer, its last character gives way to the line feed, so both the
    // line feed and the NUL fit.
    if (len == 0 || record->LastLine[len - 1] != '\n') {
        len = std::min(len, sizeof record->LastLine - 2);
        record->LastLine[len] = '\n';
        record->LastLine[len + 1] = '\0';
    }
    WriteClientData(record->LastLine, record);
}

// LastErrno must be set before the call. The status 13 set here is often replaced by the caller's
// own code, such as 9 or 14.
void LogClientSocketError(VocaroClient* record, const char* call) {
    record->Status = 13;
    FormatSystemError(record->LastLine, sizeof record->LastLine, VO_LINE_ERROR, call,
                      record->PeerText, record->LastErrno);
    WriteClientData(record->LastLine, record);
}

void CloseVocaServerSocket(VocaroClient* record) {
    if (record->Socket >= 0) {
        const char* call = nullptr;
        int fd = record->Socket;
        // The record gives up the descriptor before closing it, so a second call finds -1 and does
        // nothing to a descriptor that may have been reused.
        record->Socket = -1;
        if (VO_CloseSocket(fd, SHUT_RDWR, &call) != 0) {
            record->LastErrno = errno;
            LogClientSocketError(record, call);
        }
    }
    record->HeldOpen = 0;
}

bool ReadServerSocket(char* buffer, size_t size, int seconds, VocaroClient* record) {
    // Passing true for idle lets a held connection survive an expired wait at this point, between
    // two lines.
    return ReadWithin(buffer, size, After(seconds), record, true);
}

bool ReadServerSktString(char* buffer, VocaroClient* record) {
    unsigned char prefix[2];
    if (!ReadServerSocket(reinterpret_cast<char*>(prefix), sizeof prefix, record->ClientBlock.Wait,
                          record)) {
        return false;
    }
    // The length comes high byte first: bytes 1 and 44 make 256 + 44 = 300.
    size_t length = (static_cast<size_t>(prefix[0]) << 8) | prefix[1];
    // A length of zero ends the reading just as a failure does, but leaves the socket open.
    if (length == 0) {
        return false;
    }
    // One deadline covers the whole text, including the part that is dropped, so a server sending
    // slowly cannot stretch it.
    Deadline deadline = After(kLineTextSeconds);
    size_t kept = std::min<size_t>(length, kMaxLineText);
    if (!ReadWithin(buffer, kept, deadline, record, false)) {
        return false;
    }
    // The rest of an over-long line is read and dropped, so the next line
    // starts where the server put it.
    for (size_t rest = length - kept; rest > 0;) {
        char scratch[1024];
        size_t part = std::min(rest, sizeof scratch);
        if (!ReadWithin(scratch, part, deadline, record, false)) {
            return false;
        }
        rest -= part;
    }
    // A line is text: it ends at a NUL inside it, and always with a line feed.
    kept = strnlen(buffer, kept);
    // The line feed and NUL come after the text, so buffer needs kMaxLineText + 2 bytes.
    buffer[kept] = '\n';
    buffer[kept + 1] = '\0';
    return true;
}

bool WriteServerSocket(VocaroClient* record) {
    const unsigned char* data = record->SendBuffer;
    // A length of zero or less sends nothing and counts as success.
    size_t left = record->SendLength > 0 ? static_cast<size_t>(record->SendLength) : 0;
    while (left > 0) {
        if (record->Socket < 0) {
            return false;
        }
        // MSG_NOSIGNAL turns a lost peer into EPIPE instead of a SIGPIPE. send may take only part
        // of the data, so the loop continues with the rest.
        ssize_t n = send(record->Socket, data, left, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            left -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR && TerminateSignal == 0) {
            continue;
        }
        record->LastErrno = n < 0 ? errno : EPIPE;
        LogClientSocketError(record, VO_CallNames[VO_CALL_SEND]);
        CloseVocaServerSocket(record);
        return false;
    }
    return true;
}

int SetCLClientMode(VocaroClient* record) {
    VoClientBlock& client = record->ClientBlock;
    char* list = client.HostList;
    record->CurrentHost = list;
    // An empty list or the default host needs no name lookup and counts as local.
    if (list[0] == '\0' || std::strcmp(list, kDefaultHost) == 0) {
        record->LocalHost = 0;
    } else {
        bool keep_all = false;
        char* second = NextHost(record, list);
        if (second[0] != '\0') {
            // Without such a request only the first host is used, and the warning names the
            // second.
            keep_all = NeedsEveryServer(record);
            if (!keep_all) {
                FormatVoMessage(record->WorkBuffer, 8, kLineWarn, second);
                WriteClientData(record->WorkBuffer, record);
                // Cleared only after the warning has been built, since the message uses this text.
                second[0] = '\0';  // the list now ends after the first host
            }
        }
        for (;;) {
            // Hosts whose names do not resolve are passed over with a warning until one resolves.
            // If the last one fails too, 10 is returned with the message left in WorkBuffer for
            // the caller.
            int local = HostIsLocal(record->CurrentHost, client.NameWait);
            if (local < 0) {
                char* next = NextHost(record, record->CurrentHost);
                if (next[0] == '\0') {
                    FormatVoMessage(record->WorkBuffer, 46, record->CurrentHost);
                    return 10;
                }
                FormatVoMessage(record->WorkBuffer, 10, kLineWarn, record->CurrentHost);
                WriteClientError(10, record->WorkBuffer, record);
                record->CurrentHost = next;
                continue;
            }
            // With keep_all set, even a local host stays as CurrentHost, because NextHost can walk
            // on only from a pointer inside the list.
            if (local == 1 || keep_all) {
                record->LocalHost = 1;
            } else {
                // The empty host is replaced by the loopback address in ConnectToVocaServer.
                record->CurrentHost = gNoHost;
                record->LocalHost = 0;
            }
            break;
        }
    }
    int port = 0;
    if (!ConvertServiceToPort(client.Service, &port, kDefaultService, kDefaultPort, 0)) {
        FormatVoMessage(record->WorkBuffer, 11, client.Service);
        return 11;
    }
    record->ServerPort = htons(static_cast<uint16_t>(port));
    return 0;
}

// Returns 0 when connected, 1 when the host name does not resolve and -1 when no connection came
// about. Only the first address found is tried.
int ConnectServerSocket(VocaroClient* record) {
    const VoClientBlock& client = record->ClientBlock;
    uint32_t addresses[kMaxAddresses];
    int count = 0;
    if (!GetIPAddresses(HostText(record), nullptr, addresses, &count, client.NameWait)) {
        return 1;
    }
    record->ServerAddress = addresses[0];
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = addresses[0];
    address.sin_port = record->ServerPort;
    char dotted[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address.sin_addr, dotted, sizeof dotted);
    std::snprintf(record->PeerText, sizeof record->PeerText, "%s:%d", dotted,
                  ntohs(record->ServerPort));

    for (int attempt = 1; attempt <= client.Tries; ++attempt) {
        ++record->Attempts;
        // Each attempt takes a new socket, as one whose connect failed cannot be relied on for
        // another.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            record->LastErrno = errno;
            LogClientSocketError(record, VO_CallNames[VO_CALL_SOCKET]);
            return -1;
        }
        int err = ConnectWithin(fd, address, client.Timer);
        if (err == 0) {
            record->Socket = fd;
            return 0;
        }
        // Stored before the close below, which may change errno.
        record->LastErrno = err;
        if (!RetryableConnectError(err)) {
            LogClientSocketError(record, VO_CallNames[VO_CALL_CONNECT]);
            VO_CloseSocket(fd, -1, nullptr);
            return -1;
        }
        VO_CloseSocket(fd, -1, nullptr);
        // Tested before the pause, so a terminate signal starts no further wait.
        if (TerminateSignal != 0) {
            return -1;
        }
        if (attempt < client.Tries) {
            PauseFor(client.Pause);
        }
    }
    return -1;
}

// Returns 0 when the exchange is finished, 1 when the host refused the request, 2 when a held
// connection stayed silent and -1 on failure. Only action 2 sends; otherwise the function just
// reads.
int ProcessConnection(VocaroClient* record) {
    if (record->Action == 2 && !WriteServerSocket(record)) {
        FormatVoMessage(record->WorkBuffer, 9, kLineError, HostText(record), record->PeerText);
        WriteClientError(9, record->WorkBuffer, record);
        CloseVocaServerSocket(record);
        return -1;
    }
    record->MoreLines = 1;
    bool complete = false;
    while (!complete && TerminateSignal == 0 && ReadServerSktString(record->WorkBuffer, record)) {
        record->Answered = 1;
        if (TakeServerLine(record, record->WorkBuffer, &complete)) {
            WriteClientData(record->WorkBuffer, record);
        }
    }
    // Tested before complete, so a terminate signal gives status 36 even if EOT has already been
    // read.
    if (TerminateSignal != 0) {
        CloseVocaServerSocket(record);
        TerminatedByUser(record);
        return 0;
    }
    if (!complete) {
        // The socket is still open, so nothing was lost; Status and HeldOpen stay as they are for
        // the next wait.
        if (record->Action == 3 && record->Socket >= 0) {
            return 2;
        }
        FormatVoMessage(record->WorkBuffer, 14, kLineError, HostText(record), record->PeerText);
        WriteClientError(14, record->WorkBuffer, record);
        CloseVocaServerSocket(record);
        return -1;
    }
    // A host that refused the request is not held open.
    if (record->KeepAlive && record->MoreLines) {
        record->HeldOpen = 1;
    } else {
        CloseVocaServerSocket(record);
    }
    // While cancelling, a refusal counts as finished, so the request is not carried on to the next
    // host.
    return record->MoreLines == 0 && record->Cancelling == 0 ? 1 : 0;
}

int ConnectToVocaServer(VocaroClient* record) {
    VoBaseBlock& base = record->BaseBlock;
    record->KeepAlive = (base.Flags2 & kFlags2KeepAlive) != 0;
    if (record->Action == 2) {
        record->Initialised = 0;
        char name[kUserNameMax + 1];
        // A user name already in the request is kept, and a failed lookup of the name does not
        // stop the request.
        if ((base.StringFlags & kStringFlagsUserName) == 0 && GetClientUserName(name) == 0) {
            if (int rc = SetClientUserName(name, &base, record->WorkBuffer)) {
                WriteClientExit(rc, record->WorkBuffer, record);
                return rc;
            }
        }
        // The low six bits of the level are added to 0x40: level 5 gives 0x45.
        HostToNetOption(record, 0x40 + (record->ProtocolLevel & 0x3F));
        if (record->CurrentHost == nullptr || record->CurrentHost[0] == '\0') {
            record->CurrentHost = gLoopbackHost;
        }
    } else if (record->Action == 3) {
        record->CurrentHost = gLoopbackHost;
    }
    record->Answered = 0;

    if (record->HeldOpen && record->Socket >= 0) {
        // Cleared in advance; ProcessConnection sets it again if the connection may stay. Action 3
        // keeps it through a silent wait.
        if (record->Action != 3) {
            record->HeldOpen = 0;
        }
        int result = ProcessConnection(record);
        // With other results the socket has been closed and HeldOpen is 0, so the loop below makes
        // a new connection to CurrentHost.
        if (result == 0 || result == 2 || record->Cancelling) {
            return record->Status;
        }
    }
    while (!record->HeldOpen && record->CurrentHost != nullptr && record->CurrentHost[0] != '\0') {
        if (TerminateSignal != 0) {
            TerminatedByUser(record);
            return record->Status;
        }
        int connected = ConnectServerSocket(record);
        if (connected == 0) {
            // The status and line of a host that failed earlier are dropped once another one
            // accepts the connection.
            record->Status = 0;
            record->LastLine[0] = '\0';
            if (ProcessConnection(record) == 0) {
                return record->Status;
            }
        } else if (connected == 1) {
            FormatVoMessage(record->WorkBuffer, 10, kLineError, HostText(record));
            WriteClientError(10, record->WorkBuffer, record);
        } else if (TerminateSignal != 0) {
            TerminatedByUser(record);
            return record->Status;
        } else {
            FormatVoMessage(record->WorkBuffer, 5, kLineError, HostText(record), record->PeerText);
            WriteClientError(5, record->WorkBuffer, record);
        }
        // Reached after any failure or refusal; the loop ends at the empty host that closes the
        // list.
        record->CurrentHost = NextHost(record, record->CurrentHost);
    }
    // The hosts are used up. Status 74 says that at least one server sent a line, 7 that none did.
    if (record->Answered) {
        WriteClientExit(74, VO_Messages[74], record);
    } else {
        WriteClientExit(7, VO_Messages[7], record);
    }
    return record->Status;
}
