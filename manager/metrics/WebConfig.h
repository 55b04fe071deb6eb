// The web configuration file of a listener, in the format monitoring
// exporters share (a YAML file named by [Metrics] WebConfigFile=): TLS with
// an optional client certificate check, and HTTP basic authentication
// against bcrypt hashes. docs/metrics.md describes the keys.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ipserver/ClientStream.h"
#include "foundations/IniFile.h"

namespace korvane::metrics {

enum class ClientAuth {
    NoClientCert,
    RequestClientCert,
    RequireAnyClientCert,
    VerifyClientCertIfGiven,
    RequireAndVerifyClientCert,
};

struct TlsSettings {
    std::string certFile;  // absolute, as resolved against the file's folder
    std::string keyFile;
    ClientAuth clientAuth = ClientAuth::NoClientCert;
    std::string clientCaFile;
    int minVersion = 0;  // OpenSSL's protocol version number; TLS 1.2 by default
    int maxVersion = 0;  // 0: the highest the library knows
};

struct WebConfig {
    std::optional<TlsSettings> tls;
    std::map<std::string, std::string> users;  // name -> bcrypt hash
};

// Reads and checks the file; every problem is one line in `problems`, and a
// configuration with any problem must not be served. A relative path in it
// is taken from the file's folder. The key file must not be readable or
// writable by others; a hash must be bcrypt ($2a$, $2b$ or $2y$).
WebConfig ReadWebConfig(const std::string& path, std::vector<std::string>& problems);

// The setting's file: an absolute path as it is, otherwise in the parameter
// folder.
std::string WebConfigPath(const std::string& setting, const std::string& paramsDir);

// [Metrics] WebConfigFile= of the settings, "" when it is missing or empty.
inline constexpr std::string_view kWebConfigFileKey = "WebConfigFile";
std::string WebConfigSetting(const IniFile& settings);

// TLS for a listener: one context made from the settings, then one stream a
// client. The handshake happens within the client's first reads.
class TlsServer {
  public:
    // Loads the certificate, key and client CA; problems as ReadWebConfig.
    static std::shared_ptr<TlsServer> Make(const TlsSettings& settings,
                                           std::vector<std::string>& problems);
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    // The stream of an accepted socket; null when the library cannot make one.
    std::unique_ptr<ClientStream> Accept(int fd) const;

  private:
    struct Context;
    explicit TlsServer(std::unique_ptr<Context> context);
    std::unique_ptr<Context> m_context;
};

// A web configuration file read and its certificate and key loaded, as a
// listener starts with it; tls is null without TLS. Problems as ReadWebConfig.
struct WebSecurity {
    WebConfig config;
    std::shared_ptr<TlsServer> tls;
};
WebSecurity LoadWebSecurity(const std::string& path, std::vector<std::string>& problems);

// HTTP basic authentication against the configuration's users. A result is
// remembered for the same user and password, so that the slow hash is paid
// once, not on every scrape; the memory is bounded.
class BasicAuth {
  public:
    explicit BasicAuth(std::map<std::string, std::string> users);
    // True when no user is configured, or the Authorization field's value
    // names a user with the right password.
    bool Allows(const std::optional<std::string>& authorization);
    bool Required() const { return !m_users.empty(); }

  private:
    std::map<std::string, std::string> m_users;
    std::map<std::string, bool> m_known;  // digest of user and password -> result
    std::mutex m_mutex;
};

}  // namespace korvane::metrics
