#include "netutil.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "vocaro_helpers.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;  // 127.0.0.1, host order

// Empty text is ruled out here, so it never counts as a number.
bool AllDigits(const char* text) {
    return text[0] != '\0' && DecDigitsOnly(text);
}

// inet_pton wants all four parts, so a short form such as "10.1" is not taken as an address and
// goes to the resolver. The address is written only on success.
bool ParseDotted(const char* name, uint32_t* address) {
    in_addr a{};
    if (inet_pton(AF_INET, name, &a) != 1) {
        return false;
    }
    *address = a.s_addr;
    return true;
}

// getaddrinfo with a time limit. The request lives on the heap: when it
// cannot be cancelled in time it is left to finish on its own.
addrinfo* ResolveWithin(const char* name, int seconds, bool canonical) {
    // Everything the resolver reads or writes while it runs is kept together here, so it stays
    // valid after this function has returned.
    struct Request {
        gaicb cb{};
        addrinfo hints{};
        char name[1025];
    };
    auto* req = new Request;
    CopyTruncated(req->name, sizeof req->name, name);
    req->hints.ai_family = AF_INET;
    // With one socket type asked for, the resolver does not list each address once per type.
    req->hints.ai_socktype = SOCK_STREAM;
    req->hints.ai_flags = canonical ? AI_CANONNAME : 0;
    req->cb.ar_name = req->name;
    req->cb.ar_request = &req->hints;
    gaicb* list[1] = {&req->cb};
    // Nothing was queued in this case, so the request can be freed at once.
    if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
        delete req;
        return nullptr;
    }
    timespec deadline{};
    // The monotonic clock keeps the limit right when the system time is changed.
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += seconds;
    for (;;) {
        int rc = gai_error(&req->cb);
        if (rc != EAI_INPROGRESS) {
            // The result list is a separate allocation that outlives req; the caller releases it
            // with freeaddrinfo.
            addrinfo* result = rc == 0 ? req->cb.ar_result : nullptr;
            delete req;
            return result;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative: 1 s and -800000000 ns make 1000 - 800 = 200 ms.
        long left_ms =
            (deadline.tv_sec - now.tv_sec) * 1000 + (deadline.tv_nsec - now.tv_nsec) / 1000000;
        if (left_ms <= 0) {
            break;
        }
        // The result of gai_suspend is not needed, because each turn asks gai_error and the clock
        // again. A wait that ends early only costs another turn.
        long slice = left_ms < 100 ? left_ms : 100;
        timespec wait{slice / 1000, (slice % 1000) * 1000000};
        const gaicb* pending[1] = {&req->cb};
        gai_suspend(pending, 1, &wait);
    }
    if (gai_cancel(&req->cb) == EAI_CANCELED) {
        delete req;
    }
    // Otherwise the resolver still owns req; it is left behind on purpose.
    return nullptr;
}

}  // namespace

int GetClientUserName(char* buffer) {
    buffer[0] = '\0';
    passwd entry{};
    passwd* found = nullptr;
    char scratch[4096];
    // A return of 0 with found still null means that the user has no entry. The name points into
    // scratch and has to be copied before returning.
    if (getpwuid_r(getuid(), &entry, scratch, sizeof scratch, &found) != 0 || found == nullptr) {
        return -1;
    }
    CopyTruncated(buffer, kUserNameMax + 1, found->pw_name);
    return 0;
}

void GetHostNodeName(char* buffer, size_t size) {
    utsname names{};
    // A failed uname gives an empty name, which HostIsLocal tests for.
    CopyTruncated(buffer, size, uname(&names) == 0 ? names.nodename : "");
}

int ConvertServiceToPort(const char* service, int* port, const char* defaultName, int defaultPort,
                         int udp) {
    if (service == nullptr || service[0] == '\0') {
        *port = defaultPort;
        return 1;
    }
    if (AllDigits(service)) {
        // More than five characters count as 0 and are refused below, so atol never sees a number
        // too big for it. "00080" is port 80, "000080" is refused.
        long value = std::strlen(service) > 5 ? 0 : std::atol(service);
        if (value < 1 || value > 65535) {
            return 0;
        }
        *port = static_cast<int>(value);
        return 1;
    }
    servent entry{};
    servent* found = nullptr;
    char scratch[1024];
    // The services database comes before defaultName, so a port configured on the machine wins
    // over defaultPort.
    if (getservbyname_r(service, udp ? "udp" : "tcp", &entry, scratch, sizeof scratch, &found) ==
            0 &&
        found != nullptr) {
        *port = ntohs(static_cast<uint16_t>(found->s_port));
        return 1;
    }
    if (defaultName != nullptr && std::strcmp(service, defaultName) == 0) {
        *port = defaultPort;
        return 1;
    }
    return 0;
}

bool GetIPAddresses(const char* name, char* canonical, uint32_t* addresses, int* count,
                    int seconds) {
    *count = 0;
    if (canonical != nullptr) {
        canonical[0] = '\0';
    }
    if (name == nullptr || name[0] == '\0') {
        name = "127.0.0.1";
    }
    uint32_t dotted = 0;
    if (ParseDotted(name, &dotted)) {
        addresses[0] = dotted;
        *count = 1;
        if (canonical != nullptr) {
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_addr.s_addr = dotted;
            char host[NI_MAXHOST];
            // NI_NAMEREQD makes the call fail when the address has no name; the dotted text then
            // serves as the canonical name.
            bool named = getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, host, sizeof host,
                                     nullptr, 0, NI_NAMEREQD) == 0;
            CopyTruncated(canonical, kCanonicalNameMax + 1, named ? host : name);
        }
        return true;
    }
    addrinfo* result =
        ResolveWithin(name, seconds > 0 ? seconds : kDefaultResolveSeconds, canonical != nullptr);
    for (addrinfo* ai = result; ai != nullptr && *count < kMaxAddresses; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET) {
            continue;
        }
        uint32_t a = reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
        // An address listed twice is kept once, so repeats do not use up the kMaxAddresses places.
        bool seen = false;
        for (int i = 0; i < *count; ++i) {
            seen = seen || addresses[i] == a;
        }
        if (!seen) {
            addresses[(*count)++] = a;
        }
    }
    // The resolver puts the canonical name in the first entry only. One that is too long is
    // replaced by the name asked for instead of being cut.
    if (canonical != nullptr && result != nullptr) {
        const char* canon = result->ai_canonname;
        bool usable = canon != nullptr && std::strlen(canon) <= kCanonicalNameMax;
        CopyTruncated(canonical, kCanonicalNameMax + 1, usable ? canon : name);
    }
    if (result != nullptr) {
        freeaddrinfo(result);
    }
    return *count > 0;
}

int HostIsLocal(const char* name, int seconds) {
    uint32_t mine[kMaxAddresses];
    uint32_t theirs[kMaxAddresses];
    int mine_count = 0;
    int their_count = 0;
    // The named host is resolved first, so -1 always speaks of that name and not of this machine's
    // own.
    if (!GetIPAddresses(name, nullptr, theirs, &their_count, seconds)) {
        return -1;
    }
    for (int i = 0; i < their_count; ++i) {
        if (theirs[i] == htonl(kLoopback)) {
            return 0;
        }
    }
    // A machine whose own name does not resolve cannot be the named host,
    // which did resolve: that host is another machine.
    char node[256];
    GetHostNodeName(node, sizeof node);
    if (node[0] == '\0' || !GetIPAddresses(node, nullptr, mine, &mine_count, seconds)) {
        return 1;
    }
    // One shared address is enough to call the host local.
    for (int i = 0; i < their_count; ++i) {
        if (LocalClient(theirs[i], mine, mine_count)) {
            return 0;
        }
    }
    return 1;
}

// The list may be null; then only the loopback address counts as local.
int LocalClient(uint32_t address, const uint32_t* list, int count) {
    if (address == htonl(kLoopback)) {
        return 1;
    }
    for (int i = 0; list != nullptr && i < count; ++i) {
        if (list[i] == address) {
            return 1;
        }
    }
    return 0;
}

int VO_CloseSocket(int socket, int mode, const char** call) {
    if (call != nullptr) {
        *call = VO_CallNames[VO_CALL_NONE];
    }
    if (mode != -1) {
        // A peer that has gone already makes this fail; the close still counts.
        shutdown(socket, mode);
    }
    // errno is left as close set it, for callers that report the error.
    if (close(socket) != 0) {
        if (call != nullptr) {
            *call = VO_CallNames[VO_CALL_CLOSE];
        }
        return -1;
    }
    return 0;
}

void CopyTruncated(char* dest, size_t size, const char* text) {
    if (size == 0) {
        return;
    }
    // At most size - 1 characters are examined, so a longer text is never read to its end. memmove
    // allows text and dest to overlap.
    size_t length = strnlen(text, size - 1);
    std::memmove(dest, text, length);
    dest[length] = '\0';
}

int NetStartup() {
    return 0;
}

int NetCleanup() {
    return 0;
}
