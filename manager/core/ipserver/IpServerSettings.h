// The remote status server's settings, read from its section of the
// settings file.
#pragma once

#include <cstdint>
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
    // MaxRequestBytes=: a longer request drops its client.
    int maxRequestBytes = 4096;
    // IdleSeconds=: a client not answered within this time of connecting is
    // dropped.
    int idleSeconds = 30;

    bool operator==(const IpServerSettings&) const = default;
};

// Reads the section through the settings file object. A missing key keeps
// its value in defaults; so does a value that is not valid, with a line
// about it added to problems.
IpServerSettings ReadIpServerSettings(const IniFile& settingsFile, std::string_view section,
                                      std::vector<std::string>& problems,
                                      const IpServerSettings& defaults = {});

}  // namespace korvane
