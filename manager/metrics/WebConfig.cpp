/*
 * Reads a YAML web configuration and applies it: TLS for the connections and basic authentication
 * for the requests. ReadWebConfig checks the text and collects every problem it can find in one
 * pass, and LoadWebSecurity goes on to build a TlsServer only when there were none.
 * TlsServer::Accept then wraps each socket in a TlsStream, which reports results the way recv and
 * send do, so that the caller's event loop need not know about TLS. BasicAuth::Allows judges an
 * Authorization header against the bcrypt hashes and remembers its verdicts under a mutex.
 */
#include "metrics/WebConfig.h"

#include <crypt.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
#include <set>

#include "foundations/dtkBasicUtilities.h"

namespace korvane::metrics {

namespace {

// "/etc/web.yml" gives "/etc", "/web.yml" gives "/" and a bare "web.yml" gives ".".
std::string Folder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// An empty path stays empty instead of becoming the folder, so that callers can still tell a
// missing setting.
std::string Resolve(const std::string& path, const std::string& folder) {
    return path.empty() || path.front() == '/' ? path : folder + "/" + path;
}

// Takes the oldest error of this thread's queue and drops the rest, so that a later failure is not
// explained by a leftover of this one.
std::string OpenSslError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return "unknown error";
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

std::optional<int> TlsVersion(const std::string& name) {
    static const std::map<std::string, int> versions = {
        {"TLS10", TLS1_VERSION},
        {"TLS11", TLS1_1_VERSION},
        {"TLS12", TLS1_2_VERSION},
        {"TLS13", TLS1_3_VERSION},
    };
    const auto found = versions.find(name);
    return found == versions.end() ? std::nullopt : std::optional<int>(found->second);
}

std::optional<ClientAuth> ClientAuthType(const std::string& name) {
    static const std::map<std::string, ClientAuth> types = {
        {"NoClientCert", ClientAuth::NoClientCert},
        {"RequestClientCert", ClientAuth::RequestClientCert},
        {"RequireAnyClientCert", ClientAuth::RequireAnyClientCert},
        {"VerifyClientCertIfGiven", ClientAuth::VerifyClientCertIfGiven},
        {"RequireAndVerifyClientCert", ClientAuth::RequireAndVerifyClientCert},
    };
    const auto found = types.find(name);
    return found == types.end() ? std::nullopt : std::optional<ClientAuth>(found->second);
}

// Keys of a mapping that are not among those known.
void UnknownKeys(const YAML::Node& map, const std::set<std::string>& known,
                 const std::string& where, std::vector<std::string>& problems) {
    for (const auto& item : map) {
        const std::string key = item.first.as<std::string>();
        if (known.count(key) == 0) {
            problems.push_back(where + ": key " + key + " is not supported");
        }
    }
}

// A value that is missing and one that is a list or mapping both read as "", so the callers' tests
// for empty cover the two cases.
std::string Text(const YAML::Node& map, const char* key) {
    const YAML::Node value = map[key];
    return value && value.IsScalar() ? value.as<std::string>() : "";
}

// Opening the file here gives the system's own reason, such as a missing file or a lack of
// permission, before OpenSSL is asked to load it.
void CheckReadable(const std::string& path, const std::string& what,
                   std::vector<std::string>& problems) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        problems.push_back(what + " " + path + " cannot be read: " + std::strerror(errno));
        return;
    }
    std::fclose(file);
}

// Goes on after a problem so that one reading reports them all. The settings returned may
// therefore be incomplete; ReadWebConfig discards them when problems were added.
TlsSettings ReadTls(const YAML::Node& node, const std::string& folder,
                    std::vector<std::string>& problems) {
    const std::string where = "tls_server_config";
    TlsSettings tls;
    if (!node.IsMap()) {
        problems.push_back(where + " is not a mapping");
        return tls;
    }
    UnknownKeys(node,
                {"cert_file", "key_file", "client_auth_type", "client_ca_file", "min_version",
                 "max_version"},
                where, problems);
    tls.certFile = Resolve(Text(node, "cert_file"), folder);
    tls.keyFile = Resolve(Text(node, "key_file"), folder);
    if (tls.certFile.empty() || tls.keyFile.empty()) {
        problems.push_back(where + " needs both cert_file and key_file");
    } else {
        CheckReadable(tls.certFile, "cert_file", problems);
        CheckReadable(tls.keyFile, "key_file", problems);
        struct stat st {};
        // Tests only the read and write bits of others: mode 0644 is refused because of its last
        // 4, while 0640 passes, so a group may share the key.
        if (::stat(tls.keyFile.c_str(), &st) == 0 && (st.st_mode & (S_IROTH | S_IWOTH)) != 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            problems.push_back("key_file " + tls.keyFile + " is open to others (mode " + mode +
                               "): make it readable by its owner only (chmod 600)");
        }
    }
    if (const std::string type = Text(node, "client_auth_type"); !type.empty()) {
        if (const auto auth = ClientAuthType(type)) {
            tls.clientAuth = *auth;
        } else {
            problems.push_back(where + ": client_auth_type " + type + " is not known");
        }
    }
    tls.clientCaFile = Resolve(Text(node, "client_ca_file"), folder);
    // These two types judge a certificate against a CA, so they need one. For the other types the
    // CA file is optional, but it must be readable if named.
    const bool verifies = tls.clientAuth == ClientAuth::VerifyClientCertIfGiven ||
                          tls.clientAuth == ClientAuth::RequireAndVerifyClientCert;
    if (verifies && tls.clientCaFile.empty()) {
        problems.push_back(where + ": client_auth_type " + Text(node, "client_auth_type") +
                           " needs client_ca_file");
    }
    if (!tls.clientCaFile.empty()) {
        CheckReadable(tls.clientCaFile, "client_ca_file", problems);
    }
    // The minimum when the file names none. The loop below writes through pointers to the two
    // settings, so a key that is missing or not known leaves its setting as it was.
    tls.minVersion = TLS1_2_VERSION;
    for (const auto& [key, version] :
         {std::pair{"min_version", &tls.minVersion}, std::pair{"max_version", &tls.maxVersion}}) {
        if (const std::string name = Text(node, key); !name.empty()) {
            if (const auto number = TlsVersion(name)) {
                *version = *number;
            } else {
                problems.push_back(where + ": " + key + " " + name +
                                   " is not one of TLS10, TLS11, TLS12, TLS13");
            }
        }
    }
    // A maximum of 0 means no upper limit. The constants grow with the version, so max_version
    // TLS11 without a min_version is refused, being below the default TLS 1.2.
    if (tls.maxVersion != 0 && tls.maxVersion < tls.minVersion) {
        problems.push_back(where + ": max_version is below min_version");
    }
    return tls;
}

// Checks the form only: a prefix of 7 characters such as "$2b$10$" and 53 of salt and hash, 60 in
// all. regex_match covers the whole string, so a trailing blank fails.
bool IsBcrypt(const std::string& hash) {
    static const std::regex bcrypt(R"(\$2[aby]\$[0-3][0-9]\$[./A-Za-z0-9]{53})");
    return std::regex_match(hash, bcrypt);
}

}  // namespace

std::string WebConfigPath(const std::string& setting, const std::string& paramsDir) {
    return Resolve(setting, paramsDir.empty() ? "." : paramsDir);
}

std::string WebConfigSetting(const IniFile& settings) {
    // A missing key reads as the default's digits: two defaults tell it apart.
    const std::string text = settings.GetProfileString("Metrics", kWebConfigFileKey, 0);
    // A missing key gives "0" and then "1", and so counts as not set. A file really named 0 gives
    // "0" both times and is kept.
    if (text == "0" && settings.GetProfileString("Metrics", kWebConfigFileKey, 1) == "1") {
        return "";
    }
    return text;
}

// Returns either the complete configuration or an empty one, never a part. An empty one is also
// what an empty file gives, so callers must look at whether problems grew.
WebConfig ReadWebConfig(const std::string& path, std::vector<std::string>& problems) {
    WebConfig config;
    // The caller's list may already hold entries, so success is judged by growth and not by
    // emptiness.
    const std::size_t before = problems.size();
    YAML::Node root;
    try {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            problems.push_back("web configuration file " + path +
                               " cannot be read: " + std::strerror(errno));
            return config;
        }
        // The type and size are checked before the parser opens the file: reading a named pipe
        // could block, and a huge file would be loaded whole. Exactly 1048576 bytes still pass.
        if (!S_ISREG(st.st_mode) || st.st_size > 1024 * 1024) {
            problems.push_back("web configuration file " + path +
                               " is not a regular file of at most 1 MB");
            return config;
        }
        root = YAML::LoadFile(path);
    } catch (const YAML::Exception& error) {
        problems.push_back("web configuration file " + path + ": " + error.what());
        return config;
    }
    auto problem = [&](const std::string& text) {
        problems.push_back("web configuration file " + path + ": " + text);
    };
    if (root.IsNull()) {
        return config;  // an empty file: plain HTTP, no users
    }
    if (!root.IsMap()) {
        problem("not a mapping of keys");
        return config;
    }
    // Collected without the file's name, which the loop at the end puts before each one.
    std::vector<std::string> found;
    for (const auto& item : root) {
        const std::string key = item.first.as<std::string>();
        if (key == "tls_server_config") {
            config.tls = ReadTls(item.second, Folder(path), found);
        } else if (key == "basic_auth_users") {
            // The key with nothing under it means no users and is not an error.
            if (item.second.IsNull()) {
                continue;
            }
            if (!item.second.IsMap()) {
                found.push_back("basic_auth_users is not a mapping of users to hashes");
                continue;
            }
            for (const auto& user : item.second) {
                const std::string name = user.first.as<std::string>();
                // A hash that is not a plain value becomes "", which fails the bcrypt test below
                // and is reported there.
                const std::string hash =
                    user.second.IsScalar() ? user.second.as<std::string>() : "";
                // Allows splits the credentials at the first colon, so a name holding one could
                // never log in.
                if (name.empty() || name.find(':') != std::string::npos) {
                    found.push_back("basic_auth_users: the user name \"" + name +
                                    "\" is empty or holds a colon");
                } else if (!IsBcrypt(hash)) {
                    found.push_back("basic_auth_users: the hash of " + name +
                                    " is not a bcrypt hash ($2b$...; make one with "
                                    "htpasswd -nBC 10 " +
                                    name + ")");
                } else {
                    config.users[name] = hash;
                }
            }
        } else {
            found.push_back("key " + key + " is not supported");
        }
    }
    for (const std::string& text : found) {
        problem(text);
    }
    // Without this reset a caller could serve with only some of the users, or without the TLS that
    // was asked for.
    if (problems.size() != before) {
        config = WebConfig{};
    }
    return config;
}

// ---- TLS ---------------------------------------------------------------------------

namespace {

// A BIO over the non-blocking socket that never raises SIGPIPE: the
// library's own socket BIO writes with write(2).
int SocketWrite(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
    BIO_clear_retry_flags(bio);
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n >= 0) {
        *written = static_cast<std::size_t>(n);
        return 1;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        BIO_set_retry_write(bio);
    }
    return 0;
}

int SocketRead(BIO* bio, char* data, std::size_t size, std::size_t* read) {
    BIO_clear_retry_flags(bio);
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n > 0) {
        *read = static_cast<std::size_t>(n);
        return 1;
    }
    // An n of 0 is the end of the connection, so it gets no retry flag; with one, the stream would
    // wait for bytes that cannot come.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        BIO_set_retry_read(bio);
    }
    return 0;
}

// OpenSSL flushes the BIO during the handshake and takes 0 as a failure. Nothing is buffered here,
// so a flush is already done; other commands are answered as unsupported.
long SocketControl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

// OpenSSL refuses to read or write through a BIO that is not marked as initialised.
int SocketCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

// Built on first use, shared by all connections and kept until the program ends. It has no destroy
// callback, so freeing a BIO leaves its socket descriptor open.
const BIO_METHOD* SocketMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "korvane socket");
        BIO_meth_set_write_ex(m, SocketWrite);
        BIO_meth_set_read_ex(m, SocketRead);
        BIO_meth_set_ctrl(m, SocketControl);
        BIO_meth_set_create(m, SocketCreate);
        return m;
    }();
    return method;
}

// Returning 1 lets the handshake go on whatever the check of the certificate found. It serves the
// modes that ask for a certificate but do not judge it.
int AcceptAnyCertificate(int, X509_STORE_CTX*) {
    return 1;
}

// Owns the SSL object and, through it, the BIO, but not the descriptor. There is no separate
// handshake step: the first calls of Recv or Send carry it out, so either may fail with EAGAIN
// before any data has passed.
class TlsStream final : public ClientStream {
  public:
    explicit TlsStream(SSL* ssl) : ssl_(ssl) {}
    ~TlsStream() override { SSL_free(ssl_); }
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    ssize_t Recv(char* buffer, std::size_t size) override {
        std::size_t got = 0;
        if (SSL_read_ex(ssl_, buffer, size, &got) == 1) {
            return static_cast<ssize_t>(got);
        }
        // SSL_get_error must directly follow the failed call on the same thread, as it looks at
        // that thread's error queue. The 0 is what the _ex functions return on failure.
        return Failed(SSL_get_error(ssl_, 0), true);
    }

    // May send fewer bytes than asked, as partial writes are enabled in Make; the caller must send
    // the rest itself.
    ssize_t Send(const char* bytes, std::size_t size) override {
        std::size_t sent = 0;
        if (SSL_write_ex(ssl_, bytes, size, &sent) == 1) {
            return static_cast<ssize_t>(sent);
        }
        return Failed(SSL_get_error(ssl_, 0), false);
    }

    bool WantsWrite() const override { return wantsWrite_; }

    void Close() override {
        // OpenSSL treats a shutdown during the handshake as an error, so an unfinished connection
        // ends without a notice.
        if (SSL_is_init_finished(ssl_) == 1) {
            SSL_shutdown(ssl_);  // one close_notify; the client's is not waited for
        }
    }

  private:
    // The result of a failed call, as recv(2) or send(2) would give it.
    ssize_t Failed(int error, bool reading) {
        // A read can also need to write, for instance during the handshake. The event loop must
        // then wait for the socket to become writable, which the EAGAIN alone does not tell.
        wantsWrite_ = error == SSL_ERROR_WANT_WRITE;
        // The queue belongs to the thread, not to the connection: an entry left here could make
        // the next SSL_get_error blame another client's connection.
        ERR_clear_error();
        switch (error) {
            case SSL_ERROR_WANT_READ:
            case SSL_ERROR_WANT_WRITE:
                errno = EAGAIN;
                return -1;
            // The client has sent its close_notify. A reader sees the usual end of data, a writer
            // the error of a closed pipe.
            case SSL_ERROR_ZERO_RETURN:
                if (reading) {
                    return 0;
                }
                errno = EPIPE;
                return -1;
            case SSL_ERROR_SYSCALL:
                if (reading && errno == 0) {
                    return 0;  // the client closed without a close_notify
                }
                // A result of -1 with errno 0 would give the caller no reason to act on.
                if (errno == 0) {
                    errno = ECONNRESET;
                }
                return -1;
            default:
                // Not TLS (a plain request), a failed handshake, a refused
                // certificate: the connection ends.
                errno = ECONNRESET;
                return -1;
        }
    }

    SSL* ssl_;
    bool wantsWrite_ = false;
};

}  // namespace

// Frees the context on each early return of Make; SSL_CTX_free accepts null.
struct TlsServer::Context {
    SSL_CTX* ctx = nullptr;
    ~Context() { SSL_CTX_free(ctx); }
};

TlsServer::TlsServer(std::unique_ptr<Context> context) : m_context(std::move(context)) {}
TlsServer::~TlsServer() = default;

// When Make fails, tls is null although config.tls is set. Null otherwise means plain HTTP, so a
// caller must check for new problems before using the result.
WebSecurity LoadWebSecurity(const std::string& path, std::vector<std::string>& problems) {
    WebSecurity security;
    const std::size_t before = problems.size();
    security.config = ReadWebConfig(path, problems);
    if (security.config.tls && problems.size() == before) {
        security.tls = TlsServer::Make(*security.config.tls, problems);
    }
    return security;
}

// Each failed step adds one problem with OpenSSL's reason and returns null. The certificate is
// loaded before the key because OpenSSL compares a key with the certificate already present.
std::shared_ptr<TlsServer> TlsServer::Make(const TlsSettings& settings,
                                           std::vector<std::string>& problems) {
    auto context = std::make_unique<Context>();
    context->ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX* ctx = context->ctx;
    auto fail = [&](const std::string& what) {
        problems.push_back(what + ": " + OpenSslError());
        return nullptr;
    };
    if (ctx == nullptr) {
        return fail("TLS cannot be set up");
    }
    SSL_CTX_set_min_proto_version(ctx, settings.minVersion);
    SSL_CTX_set_max_proto_version(ctx, settings.maxVersion);
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
    // Partial writes let a call return after some of the data, as send(2) does. The second mode
    // allows a retry to pass the same bytes from another address, as happens when an output buffer
    // is moved; OpenSSL would otherwise reject the retry.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_use_certificate_chain_file(ctx, settings.certFile.c_str()) != 1) {
        return fail("cert_file " + settings.certFile + " is not a PEM certificate");
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, settings.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        // Peeks, so that the error stays in the queue for fail to describe.
        const bool mismatch = ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH;
        return fail(
            "key_file " + settings.keyFile +
            (mismatch ? " does not belong to the certificate" : " is not a PEM private key"));
    }
    // Catches a pair that the load lets through, such as an EC key beside an RSA certificate.
    if (SSL_CTX_check_private_key(ctx) != 1) {
        return fail("key_file " + settings.keyFile + " does not belong to the certificate");
    }
    if (!settings.clientCaFile.empty()) {
        if (SSL_CTX_load_verify_locations(ctx, settings.clientCaFile.c_str(), nullptr) != 1) {
            return fail("client_ca_file " + settings.clientCaFile + " cannot be loaded");
        }
        // The call above loads the CAs that certificates are checked against; this list only holds
        // the names sent to clients, which help them choose a certificate. The context takes
        // ownership of the list.
        SSL_CTX_set_client_CA_list(ctx, SSL_load_client_CA_file(settings.clientCaFile.c_str()));
    }
    switch (settings.clientAuth) {
        case ClientAuth::NoClientCert:
            SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
            break;
        case ClientAuth::RequestClientCert:
            // Asks for a certificate, but a client without one is still let in. The flag
            // SSL_VERIFY_FAIL_IF_NO_PEER_CERT in the cases below is what makes one compulsory.
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, AcceptAnyCertificate);
            break;
        case ClientAuth::RequireAnyClientCert:
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                               AcceptAnyCertificate);
            break;
        case ClientAuth::VerifyClientCertIfGiven:
            // A null callback keeps OpenSSL's own verdict, so a certificate that does not verify
            // ends the handshake.
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
            break;
        case ClientAuth::RequireAndVerifyClientCert:
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
            break;
    }
    return std::shared_ptr<TlsServer>(new TlsServer(std::move(context)));
}

// Does no input or output, so a slow client cannot hold up the loop here. The SSL object keeps its
// own reference to the context, so a connection outlives a TlsServer replaced by a new
// configuration.
std::unique_ptr<ClientStream> TlsServer::Accept(int fd) const {
    SSL* ssl = SSL_new(m_context->ctx);
    BIO* bio = BIO_new(SocketMethod());
    // Either of the two may be the one that failed; both free functions accept null.
    if (ssl == nullptr || bio == nullptr) {
        SSL_free(ssl);
        BIO_free(bio);
        ERR_clear_error();
        return nullptr;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    // From here on the SSL object owns the BIO, used for both directions, and SSL_free releases
    // it.
    SSL_set_bio(ssl, bio, bio);
    SSL_set_accept_state(ssl);
    return std::make_unique<TlsStream>(ssl);
}

// ---- basic authentication ------------------------------------------------------------

namespace {

// Base64 comes in groups of four characters, so another length is refused, as is anything above
// 4096.
std::optional<std::string> Base64Decoded(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0 || text.size() > 4096) {
        return std::nullopt;
    }
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) {
        return std::nullopt;
    }
    std::size_t length = static_cast<std::size_t>(n);
    // "YTo=" decodes to 3 bytes by the decoder's count; its one "=" takes that to 2, leaving "a:".
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '=' && length > 0; --i) {
        --length;  // the decoder counts the padding as bytes
    }
    out.resize(length);
    return out;
}

// Gives the raw 32 bytes of SHA-256, not hexadecimal text; the result serves as a key of m_known.
std::string Digest(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), size);
}

// The stored hash is passed as the setting too, as it holds the method, cost and salt; the right
// password then gives the same string again. crypt_r keeps its working data in the object passed,
// so several threads can hash at once. That object is large, hence the heap.
bool PasswordMatches(const std::string& password, const std::string& hash) {
    auto data = std::make_unique<crypt_data>();
    const char* result = crypt_r(password.c_str(), hash.c_str(), data.get());
    // The lengths are compared first so that CRYPTO_memcmp does not read past the result, which is
    // short when crypt_r reports a failure as text. The comparison takes the same time wherever
    // the strings differ.
    return result != nullptr && std::strlen(result) == hash.size() &&
           CRYPTO_memcmp(result, hash.data(), hash.size()) == 0;
}

}  // namespace

BasicAuth::BasicAuth(std::map<std::string, std::string> users) : m_users(std::move(users)) {}

// Without users everyone is allowed. A header that is missing, of another scheme or not decodable
// is refused before any hash is computed.
bool BasicAuth::Allows(const std::optional<std::string>& authorization) {
    if (m_users.empty()) {
        return true;
    }
    if (!authorization || !EqualsNoCase(std::string_view(*authorization).substr(0, 6), "Basic ")) {
        return false;
    }
    const std::optional<std::string> pair =
        Base64Decoded(TrimBlanks(std::string_view(*authorization).substr(6)));
    // Credentials that did not decode are treated like those without a colon, so one test refuses
    // both.
    const std::size_t colon = pair ? pair->find(':') : std::string::npos;
    if (colon == std::string::npos) {
        return false;
    }
    const std::string user = pair->substr(0, colon);
    // Only the first colon separates: "a:b:c" is user "a" with password "b:c".
    const std::string password = pair->substr(colon + 1);
    const auto found = m_users.find(user);
    // A user not configured costs a hash too, so that the time taken does
    // not tell which names exist.
    static const std::string kNobody =
        "$2b$10$abcdefghijklmnopqrstuu3iZMhpbKnwJhjeR1oKz9pAl3t/MUOb2";
    const std::string& hash = found == m_users.end() ? kNobody : found->second;
    // The zero bytes keep "ab" with "c" apart from "a" with "bc". The hash is part of the key, so
    // a verdict reached under an old password hash is not found again once the user's hash
    // changes. Only the digest is stored, not the password.
    const std::string key = Digest(user + '\0' + password + '\0' + hash);
    {
        // The lock is released before the slow hash, so other checks can go on. Two threads may
        // then compute the same verdict, and the second simply stores it again.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (const auto known = m_known.find(key); known != m_known.end()) {
            return known->second;
        }
    }
    const bool matches = PasswordMatches(password, hash);
    // The user must exist as well, so a password that happens to match kNobody lets no one in.
    const bool allowed = found != m_users.end() && matches;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Refusals are remembered too, so wrong guesses would make the map grow without end. Emptying
    // it at 1024 entries costs only a new hash for each login still in use.
    if (m_known.size() >= 1024) {
        m_known.clear();
    }
    m_known[key] = allowed;
    return allowed;
}

}  // namespace korvane::metrics
