// Network helpers of the alert client: user and node names, services, name
// resolution with a time limit, locality of a host, closing sockets.
#ifndef NETUTIL_H
#define NETUTIL_H

#include <cstddef>
#include <cstdint>

inline constexpr int kMaxAddresses = 8;
inline constexpr int kUserNameMax = 20;
inline constexpr int kCanonicalNameMax = 256;
inline constexpr int kDefaultResolveSeconds = 20;

// The password-database name of the real user, at most kUserNameMax characters,
// into buffer (kUserNameMax + 1 bytes). 0, or -1 with an empty buffer.
int GetClientUserName(char* buffer);

// The machine's node name into buffer (size bytes).
void GetHostNodeName(char* buffer, size_t size);

// Port (host order) of a service: empty or null gives defaultPort, all digits
// that number (1..65535), otherwise the services database for "tcp" (or
// "udp"); an unknown name equal to defaultName gives defaultPort. 1 on
// success, 0 on failure.
int ConvertServiceToPort(const char* service, int* port, const char* defaultName, int defaultPort,
                         int udp);

// IPv4 addresses (network order) of name: empty is 127.0.0.1, a dotted address
// is itself, anything else is resolved within seconds (kDefaultResolveSeconds
// when 0). At most kMaxAddresses are kept in addresses[], their number in
// *count. canonical (kCanonicalNameMax + 1 bytes, may be null) receives the
// canonical name. True when at least one address was found.
bool GetIPAddresses(const char* name, char* canonical, uint32_t* addresses, int* count,
                    int seconds);

// -1 when the name does not resolve, 0 when it names this machine, 1 otherwise.
int HostIsLocal(const char* name, int seconds);

// 1 for 127.0.0.1 or an address (network order) found in the list, else 0.
int LocalClient(uint32_t address, const uint32_t* list, int count);

// Shuts the socket down (mode SHUT_RD, SHUT_WR, SHUT_RDWR, or -1 for none)
// and closes it. 0, or -1 with *call (may be null) naming the failing call.
int VO_CloseSocket(int socket, int mode, const char** call);

// Copies text into dest (size bytes), cut to fit and always NUL-terminated.
void CopyTruncated(char* dest, size_t size, const char* text);

int NetStartup();
int NetCleanup();

#endif  // NETUTIL_H
