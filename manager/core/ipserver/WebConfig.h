// The web configuration file of a listener, in the format monitoring
// exporters share (a YAML file named by [Metrics] WebConfigFile=): TLS with
// an optional client certificate check, and HTTP basic authentication
// against bcrypt hashes. docs/metrics.md describes the keys.
#pragma once

#include <functional>
#include <map>
#include <memory>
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

// The bcrypt costs a hash may have: htpasswd's range. A check at the highest
// takes some seconds of one core; every step up doubles it.
inline constexpr int kLowestBcryptCost = 4;
inline constexpr int kHighestBcryptCost = 17;

// Reads and checks the file; every problem is one line in `problems`, and a
// configuration with any problem must not be served. A relative path in it
// is taken from the file's folder. Any shape of YAML is a problem at worst,
// never an exception; every file it names must be a regular file (a FIFO
// cannot hold the reader). The key file must not be readable or writable by
// others; a hash must be bcrypt ($2a$, $2b$ or $2y$) of a cost from
// kLowestBcryptCost to kHighestBcryptCost that some password can match.
WebConfig ReadWebConfig(const std::string& path, std::vector<std::string>& problems);

// True when the text holds no control character (NUL, line ends, DEL...):
// such a user name or password is never taken.
bool PlainText(std::string_view text);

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
    // When the certificate served (the first of cert_file) expires, in
    // seconds since 1970-01-01 00:00 UTC.
    std::optional<double> NotAfter() const;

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
// What the listener serves with it, for the log: "TLS, 2 user(s) with password".
std::string Describe(const WebSecurity& security);

// A web configuration file in use, taken again when it changes on disk.
// Refresh compares the file and those it names (certificate, key, client CA)
// with what was loaded, by device, inode, size and change times (a few
// stat calls), and loads them again when any differs. A new configuration
// with a problem is not taken: the one in use stays, and the problems are
// told once for that state of the files.
class WebSecurityWatch {
  public:
    // Receives the line about a configuration taken, or refused (problem).
    using LogHandler = std::function<void(const std::string& line, bool problem)>;
    WebSecurityWatch(std::string path, LogHandler log);

    // The first load: false, with the problems, when it cannot be served.
    bool Load(std::vector<std::string>& problems);
    // True when a changed configuration was taken just now.
    bool Refresh();

    const WebSecurity& Current() const { return m_current; }
    const std::string& Path() const { return m_path; }

  private:
    // One file as stat saw it; error is its errno when it could not.
    struct FileState {
        std::string path;
        int error = 0;
        unsigned long device = 0;
        unsigned long inode = 0;
        long long size = 0;
        long long modified = 0;  // nanoseconds
        long long changed = 0;
        bool operator==(const FileState&) const = default;
    };
    std::vector<FileState> States(const WebConfig& config) const;

    std::string m_path;
    LogHandler m_log;
    WebSecurity m_current;
    std::vector<FileState> m_loaded;   // the files as the configuration in use was read
    std::vector<FileState> m_refused;  // as a configuration with problems was last read
};

// HTTP basic authentication against the configuration's users. The hash is
// never computed on the caller's thread: a check that needs it runs on one
// of a few worker threads of its own, and its verdict comes back through a
// callback. A result is remembered for the same user and password (by a
// keyed digest, never the password), so that the slow hash is paid once,
// not on every scrape; the memory is small and bounded.
class BasicAuth {
  public:
    enum class Verdict {
        Allowed,
        Refused,
        Busy,  // too many checks already wait: the client is to try again later
    };
    using Done = std::function<void(Verdict)>;

    // At most `workers` hashes run at once and `waiting` more wait for one.
    explicit BasicAuth(std::map<std::string, std::string> users, int workers = 2, int waiting = 8);
    // Waits for no running hash: its verdict is dropped, and no callback is
    // called once the destructor has returned.
    ~BasicAuth();
    BasicAuth(const BasicAuth&) = delete;
    BasicAuth& operator=(const BasicAuth&) = delete;

    // The verdict on the Authorization field's value when it is known at once
    // (no user configured, no or a malformed field, a remembered password, a
    // queue already full); otherwise nothing, and done is called later, once,
    // on a worker thread.
    std::optional<Verdict> Check(const std::optional<std::string>& authorization, Done done);
    bool Required() const { return !m_users.empty(); }
    // The users from now on; what was remembered goes. A check already under
    // way ends on the hash it began with.
    void SetUsers(std::map<std::string, std::string> users);

  private:
    struct Workers;
    std::map<std::string, std::string> m_users;
    std::shared_ptr<Workers> m_workers;
};

}  // namespace korvane::metrics
