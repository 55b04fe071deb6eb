/*
 * Turns one section of the settings file into an IpServerSettings, checking the values of the keys
 * it knows. SectionValues lists the section's pairs, Find picks a key's value, and the parsers
 * decide whether it may replace the default; a refused value adds a line to problems instead of
 * failing the read. The parsers can also be called on their own, to check a value without a
 * settings file. ListenProblem stands apart: it tries an address and port on the system itself.
 */
#include "core/ipserver/IpServerSettings.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "foundations/dtkBasicUtilities.h"

namespace korvane {

namespace {

// Both limits are inclusive. The member pointer lets one loop read, check and store every number,
// so a row added here is also read by ReadIpServerSettings and listed by IpServerSettingsKeys.
constexpr IpServerWholeKey kWholeKeys[] = {
    {"Port", &IpServerSettings::port, 0, 65535},
    {"MaxClients", &IpServerSettings::maxClients, 1, 1000},
    {"MaxClientsPerAddress", &IpServerSettings::maxClientsPerAddress, 1, 1000},
    {"MaxRequestBytes", &IpServerSettings::maxRequestBytes, 16, 1048576},
    {"IdleSeconds", &IpServerSettings::idleSeconds, 1, 86400},
    {"MaxReplyBytes", &IpServerSettings::maxReplyBytes, 1024, 1073741824},
};
constexpr std::string_view kBindAddress = "BindAddress";
constexpr std::string_view kAllowedClients = "AllowedClients";

// The section's key=value pairs in file order, keys without their "=".
std::vector<std::pair<std::string, std::string>> SectionValues(const IniFile& settingsFile,
                                                               std::string_view section) {
    std::vector<std::string> lines;
    settingsFile.GetProfileSection(section, lines);
    std::vector<std::pair<std::string, std::string>> values;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string key;
        if (IniFile::GetParameter(lines[i], key)) {
            // The key arrives with its "=" still at the end; left there, Find would match no name.
            key.pop_back();
            values.emplace_back(std::string(TrimBlanks(key)),
                                std::string(TrimBlanks(IniFile::StringFromIniString(lines[i]))));
        }
    }
    return values;
}

// The first value of the key, as the private-profile lookup finds it.
const std::string* Find(const std::vector<std::pair<std::string, std::string>>& values,
                        std::string_view key) {
    // When a key is given twice the first one wins, whatever its letter case. The pointer refers
    // into values, so it is good only while that vector lives unchanged.
    for (const auto& [name, value] : values) {
        if (EqualsNoCase(name, key)) {
            return &value;
        }
    }
    return nullptr;
}

// 4 or 6 for an address of that family, 0 for none.
int AddressFamily(std::string_view text) {
    // inet_pton needs a terminated string, which a string_view does not promise; the 16 bytes hold
    // the longer of the two address forms.
    const std::string address(text);
    unsigned char bytes[16];
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1) {
        return 4;
    }
    return inet_pton(AF_INET6, address.c_str(), bytes) == 1 ? 6 : 0;
}

}  // namespace

bool IsIpAddress(std::string_view text) {
    return AddressFamily(text) != 0;
}

bool IsClientNetwork(std::string_view text) {
    const std::size_t slash = text.find('/');
    const int family = AddressFamily(text.substr(0, slash));
    if (family == 0 || slash == std::string_view::npos) {
        return family != 0;
    }
    const std::string_view digits = text.substr(slash + 1);
    int prefix = -1;
    const auto [stop, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    return !digits.empty() && error == std::errc() && stop == digits.data() + digits.size() &&
           prefix >= 0 && prefix <= (family == 4 ? 32 : 128);
}

std::span<const IpServerWholeKey> IpServerWholeKeys() {
    return kWholeKeys;
}

std::vector<std::string_view> IpServerSettingsKeys() {
    std::vector<std::string_view> keys;
    for (const IpServerWholeKey& key : kWholeKeys) {
        keys.emplace_back(key.name);
    }
    keys.push_back(kBindAddress);
    keys.push_back(kAllowedClients);
    return keys;
}

bool ParseIpServerWhole(const IpServerWholeKey& key, std::string_view text, int& value) {
    int number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    // Empty text and overflow set error, and trailing characters leave stop short of end, so "80x"
    // fails although 80 was read. value is written only on success, which lets a caller pass in a
    // field that holds its default.
    if (error != std::errc() || stop != end || number < key.low || number > key.high) {
        return false;
    }
    value = number;
    return true;
}

IpServerSettings ReadIpServerSettings(const IniFile& settingsFile, std::string_view section,
                                      std::vector<std::string>& problems,
                                      const IpServerSettings& defaults) {
    IpServerSettings settings = defaults;
    const auto values = SectionValues(settingsFile, section);
    for (const IpServerWholeKey& key : kWholeKeys) {
        const std::string* text = Find(values, key.name);
        if (text == nullptr) {
            continue;
        }
        // On failure the field still holds its default, which the message then reports:
        // MaxClients=0 is below 1, so a default of 16 stays.
        if (!ParseIpServerWhole(key, *text, settings.*key.value)) {
            problems.push_back(std::string(key.name) + "=" + *text +
                               " is not a whole number from " + std::to_string(key.low) + " to " +
                               std::to_string(key.high) + "; " +
                               std::to_string(settings.*key.value) + " is used");
        }
    }
    if (const std::string* text = Find(values, kBindAddress)) {
        if (IsIpAddress(*text)) {
            settings.bindAddress = *text;
        } else {
            problems.push_back("BindAddress=" + *text + " is not an address; " +
                               settings.bindAddress + " is used");
        }
    }
    if (const std::string* text = Find(values, kAllowedClients)) {
        std::vector<std::string> allowed;
        // A bad entry costs only itself; the good ones replace the default list as a whole rather
        // than adding to it.
        for (std::string& entry : SplitNames(*text)) {
            if (IsClientNetwork(entry)) {
                allowed.push_back(std::move(entry));
            } else {
                problems.push_back("AllowedClients entry " + entry +
                                   " is not an address or network; left out");
            }
        }
        if (allowed.empty()) {
            problems.push_back("no client address is allowed; loopback is used");
        } else {
            settings.allowedClients = std::move(allowed);
        }
    }
    return settings;
}

std::string ListenProblem(const std::string& address, int port) {
    sockaddr_in in4{};
    sockaddr_in6 in6{};
    const bool v6 = inet_pton(AF_INET6, address.c_str(), &in6.sin6_addr) == 1;
    if (!v6 && inet_pton(AF_INET, address.c_str(), &in4.sin_addr) != 1) {
        return address + " is not an address";
    }
    in4.sin_family = AF_INET;
    in4.sin_port = htons(static_cast<uint16_t>(port));
    in6.sin6_family = AF_INET6;
    in6.sin6_port = in4.sin_port;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::strerror(errno);
    }
    // As the server opens its listener, so that the answers agree.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Keeps a listener on :: to IPv6 alone, so that it does not collide with an IPv4 listener on
    // the same port.
    if (v6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    }
    const bool bound =
        (v6 ? ::bind(fd, reinterpret_cast<const sockaddr*>(&in6), sizeof in6)
            : ::bind(fd, reinterpret_cast<const sockaddr*>(&in4), sizeof in4)) == 0 &&
        ::listen(fd, 1) == 0;
    // Saved before close, which may change errno; it has a meaning only when bound is false.
    const int error = errno;
    ::close(fd);
    return bound ? std::string() : std::strerror(error);
}

}  // namespace korvane
