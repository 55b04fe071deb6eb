// The remote status server's settings, read from its section of the
// settings file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundations/IniFile.h"

namespace korvane {

struct IpServerSettings {
    // Port=: 0 asks for any free port.
    int port = 16070;
    // BindAddress=: an IPv4 or IPv6 address; 0.0.0.0 (or ::) listens on
    // every IPv4 (or IPv6) interface.
    std::string bindAddress = "127.0.0.1";
    // AllowedClients=: addresses or networks (address/prefix length),
    // separated by commas or blanks; loopback only by default.
    std::vector<std::string> allowedClients = {"127.0.0.0/8", "::1"};
    // MaxClients=: connections served at once; more are refused.
    int maxClients = 16;
    // MaxClientsPerAddress=: connections of one client address served at
    // once; more from that address are refused.
    int maxClientsPerAddress = 4;
    // MaxRequestBytes=: a longer request drops its client.
    int maxRequestBytes = 4096;
    // IdleSeconds=: a client not answered within this time of connecting (on
    // a kept-alive connection: of the first byte of its next request) is
    // dropped.
    int idleSeconds = 30;
    // MaxReplyBytes=: the most of an answer that may wait in the server for
    // one client once the system has taken what it can; a client that leaves
    // more unread is dropped.
    int maxReplyBytes = 4 * 1024 * 1024;

    bool operator==(const IpServerSettings&) const = default;
};

// A whole-number key and the values the server takes.
struct IpServerWholeKey {
    const char* name;
    int IpServerSettings::*value;
    int low;
    int high;
};
// Port, MaxClients, MaxRequestBytes and IdleSeconds, in that order.
std::span<const IpServerWholeKey> IpServerWholeKeys();
// True, and value set, when text is a whole number the key takes.
bool ParseIpServerWhole(const IpServerWholeKey& key, std::string_view text, int& value);

// Every key ReadIpServerSettings reads: those of IpServerWholeKeys, BindAddress and
// AllowedClients.
std::vector<std::string_view> IpServerSettingsKeys();

// Reads the section through the settings file object. A missing key keeps
// its value in defaults; so does a value that is not valid, with a line
// about it added to problems: a number out of range, a BindAddress that is
// not an address, an AllowedClients entry that is neither an address nor a
// network (that entry is left out; with none left, loopback only). The
// server takes nothing else, so the problems are every value it refuses.
IpServerSettings ReadIpServerSettings(const IniFile& settingsFile, std::string_view section,
                                      std::vector<std::string>& problems,
                                      const IpServerSettings& defaults = {});

// The metrics listener's port when its section names none.
inline constexpr int kMetricsDefaultPort = 16071;

// Whether a listener can be opened on the numeric address and port now (it
// is closed again at once): empty when it can, else the system's reason.
std::string ListenProblem(const std::string& address, int port);

// An IPv4 or IPv6 address in its numeric form.
bool IsIpAddress(std::string_view text);
// An address, or an address, "/" and a prefix length (0-32, or 0-128 for IPv6).
bool IsClientNetwork(std::string_view text);

}  // namespace korvane
