/*
 * Turns a YAML web configuration into TLS and password checking for a listener. LoadWebSecurity
 * has ReadWebConfig parse and check the file, then gives its TLS part to TlsServer::Make;
 * WebSecurityWatch repeats this when the files change and keeps the settings in use if the new
 * ones have problems. Accept wraps a connected socket in a stream that answers like recv(2) and
 * send(2), while BasicAuth hashes passwords on detached threads and reports through a callback.
 * Configuration faults are added as text to the caller's vector, so its growth tells failure from
 * success.
 */
#include "core/ipserver/WebConfig.h"

#include <crypt.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <regex>
#include <set>
#include <system_error>
#include <thread>

#include "foundations/dtkBasicUtilities.h"

namespace korvane::metrics {

namespace {

// The folder part of a path, against which the files named in the configuration are resolved:
// "/etc/web.yml" gives "/etc", "/web.yml" gives "/" and a bare "web.yml" gives ".".
std::string Folder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// An empty path stays empty instead of becoming the folder itself, because ReadTls and States take
// an empty path for a file that was not given.
std::string Resolve(const std::string& path, const std::string& folder) {
    return path.empty() || path.front() == '/' ? path : folder + "/" + path;
}

// Takes the oldest error of this thread's queue and drops the rest, so that nothing left over is
// blamed on a later OpenSSL call.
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

// What a node is, for a person, when it is not the single value looked for.
std::string Shape(const YAML::Node& node) {
    if (node.IsSequence()) {
        return "a list";
    }
    if (node.IsMap()) {
        return "a mapping";
    }
    return "empty";
}

// The text of a key: a plain scalar; a list, a mapping or nothing as a key
// (YAML allows them) is a problem, named by what it is, and so is a key
// given again in the same mapping (yaml-cpp would keep both).
std::optional<std::string> KeyText(const YAML::Node& key, std::set<std::string>& seen,
                                   const std::string& where, std::vector<std::string>& problems) {
    // The caller keeps one set for each mapping it walks. The first use of a name enters it there
    // and returns it; a second use fails the insert below and gives nullopt, so the first value
    // stands while the problem is recorded.
    if (!key.IsScalar()) {
        problems.push_back(where + "a key is " + Shape(key) + ", not a name");
        return std::nullopt;
    }
    if (!seen.insert(key.Scalar()).second) {
        problems.push_back(where + "key " + ShortenedText(key.Scalar(), 80) +
                           " is given more than once");
        return std::nullopt;
    }
    return key.Scalar();
}

// Keys of a mapping that are not among those known, or are not names.
void UnknownKeys(const YAML::Node& map, const std::set<std::string>& known,
                 const std::string& where, std::vector<std::string>& problems) {
    std::set<std::string> seen;
    for (const auto& item : map) {
        const std::optional<std::string> key = KeyText(item.first, seen, where + ": ", problems);
        if (key && known.count(*key) == 0) {
            problems.push_back(where + ": key " + *key + " is not supported");
        }
    }
}

// The value of a key, "" when it is missing; a value that is not a single
// text is a problem, not taken for a missing one.
std::string Text(const YAML::Node& map, const char* key, const std::string& where,
                 std::vector<std::string>& problems) {
    // The node is const, so looking up a missing key gives an undefined node and does not add the
    // key to the mapping.
    const YAML::Node value = map[key];
    if (!value || value.IsNull()) {
        return "";
    }
    if (!value.IsScalar()) {
        problems.push_back(where + ": " + key + " is " + Shape(value) + ", not a single value");
        return "";
    }
    return value.Scalar();
}

// A file named in the configuration: a regular file that can be read. It is
// opened without waiting, so that a FIFO cannot hold the listener's start.
void CheckReadable(const std::string& path, const std::string& what,
                   std::vector<std::string>& problems) {
    std::string content;
    if (const FileRead read = ReadWholeFile(path, content); !read) {
        problems.push_back(what + " " + path + " cannot be read: " + read.reason);
    }
}

// Reads the TLS section and goes on after a fault, so that one run can report several. The
// settings returned may then be incomplete; ReadWebConfig drops them when any problem was found.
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
    auto text = [&](const char* key) { return Text(node, key, where, problems); };
    tls.certFile = Resolve(text("cert_file"), folder);
    tls.keyFile = Resolve(text("key_file"), folder);
    if (tls.certFile.empty() || tls.keyFile.empty()) {
        problems.push_back(where + " needs both cert_file and key_file");
    } else {
        CheckReadable(tls.certFile, "cert_file", problems);
        CheckReadable(tls.keyFile, "key_file", problems);
        // Only the bits for others count: a mode of 0644 is refused and shown as "0644", while
        // 0640 passes, so a key can still be shared with a group.
        struct stat st {};
        if (::stat(tls.keyFile.c_str(), &st) == 0 && (st.st_mode & (S_IROTH | S_IWOTH)) != 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            problems.push_back("key_file " + tls.keyFile + " is open to others (mode " + mode +
                               "): make it readable by its owner only (chmod 600)");
        }
    }
    const std::string type = text("client_auth_type");
    // With no client_auth_type the default that TlsSettings starts with stays in place.
    if (!type.empty()) {
        if (const auto auth = ClientAuthType(type)) {
            tls.clientAuth = *auth;
        } else {
            problems.push_back(where + ": client_auth_type " + type + " is not known");
        }
    }
    tls.clientCaFile = Resolve(text("client_ca_file"), folder);
    // These two modes check the client's chain against a CA, so they cannot work without a CA
    // file. The other modes may name one, and it must then be readable too.
    const bool verifies = tls.clientAuth == ClientAuth::VerifyClientCertIfGiven ||
                          tls.clientAuth == ClientAuth::RequireAndVerifyClientCert;
    if (verifies && tls.clientCaFile.empty()) {
        problems.push_back(where + ": client_auth_type " + type + " needs client_ca_file");
    }
    if (!tls.clientCaFile.empty()) {
        CheckReadable(tls.clientCaFile, "client_ca_file", problems);
    }
    // The lower bound is set before the loop so that a configured min_version replaces it. A
    // maximum of 0 means no upper limit to OpenSSL, which is why the comparison after the loop
    // leaves it out. With max_version TLS11 alone, TLS 1.1 is compared with the default TLS 1.2
    // and reported as below it.
    tls.minVersion = TLS1_2_VERSION;
    for (const auto& [key, version] :
         {std::pair{"min_version", &tls.minVersion}, std::pair{"max_version", &tls.maxVersion}}) {
        if (const std::string name = text(key); !name.empty()) {
            if (const auto number = TlsVersion(name)) {
                *version = *number;
            } else {
                problems.push_back(where + ": " + key + " " + name +
                                   " is not one of TLS10, TLS11, TLS12, TLS13");
            }
        }
    }
    if (tls.maxVersion != 0 && tls.maxVersion < tls.minVersion) {
        problems.push_back(where + ": max_version is below min_version");
    }
    return tls;
}

// Why the hash can never serve, ending in an open parenthesis for the way
// to make one; "" when it can. It is decided without paying for the hash:
// the one call of crypt is made at the lowest cost.
std::string HashProblem(const std::string& hash) {
    static const std::regex bcrypt(
        R"(\$2[aby]\$([0-9]{2})\$([./A-Za-z0-9]{22})([./A-Za-z0-9]{31}))");
    std::smatch parts;
    if (!std::regex_match(hash, parts, bcrypt)) {
        return "is not a bcrypt hash ($2b$...; ";
    }
    // The pattern has matched two digits here, so stoi can neither throw nor overflow.
    const int cost = std::stoi(parts[1]);
    if (cost < kLowestBcryptCost || cost > kHighestBcryptCost) {
        return "has the cost " + parts[1].str() + "; one from " +
               std::to_string(kLowestBcryptCost) + " to " + std::to_string(kHighestBcryptCost) +
               " is taken, as each step up doubles the time a password check takes, to about a "
               "day at 31 (";
    }
    // The salt's last character carries 2 bits and the hash's 4; a text with
    // other bits set is nothing crypt makes, and never equals what it makes.
    static const std::string alphabet =
        "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // The position in the alphabet is the character's 6-bit value, and its unused low bits must be
    // zero: 4 of them for the salt, 2 for the hash. A salt ending in "u" passes, as 48 % 16 is 0;
    // one ending in "v" fails, as 49 % 16 is 1.
    if (alphabet.find(parts[2].str().back()) % 16 != 0 ||
        alphabet.find(parts[3].str().back()) % 4 != 0) {
        return "is not a hash crypt makes (its salt or its last character is cut wrong), so no "
               "password could ever match it (";
    }
    // Characters 4 and 5 hold the cost, so "$2b$10$..." becomes "$2b$04$...", which takes 2^4
    // rounds in place of 2^10. The result must begin with the same 29 characters, 7 of prefix and
    // 22 of salt; the rest differs, as the password is an empty one. make_unique zeroes the
    // crypt_data, as crypt_r requires before its first use.
    std::string cheap = hash;
    cheap.replace(4, 2, "04");
    auto data = std::make_unique<crypt_data>();
    const char* result = crypt_r("", cheap.c_str(), data.get());
    if (result == nullptr || result[0] == '*' || std::strncmp(result, cheap.c_str(), 29) != 0) {
        return "is refused by the system's crypt, so no password could ever match it (";
    }
    return "";
}

}  // namespace

// A relative setting is taken from the parameter folder, or from the working directory when that
// is empty. An empty setting stays empty.
std::string WebConfigPath(const std::string& setting, const std::string& paramsDir) {
    return Resolve(setting, paramsDir.empty() ? "." : paramsDir);
}

std::string WebConfigSetting(const IniFile& settings) {
    // A missing key reads as the default's digits: two defaults tell it apart.
    const std::string text = settings.GetProfileString("Metrics", kWebConfigFileKey, 0);
    // A missing key reads as "0" and then as "1", and gives "". A key really set to 0 reads as "0"
    // both times, fails the second test and is returned as "0".
    if (text == "0" && settings.GetProfileString("Metrics", kWebConfigFileKey, 1) == "1") {
        return "";
    }
    return text;
}

namespace {

// Adds to users just the entries that pass each check. An empty section is valid and adds nobody,
// and one bad entry does not stop the others from being looked at.
void ReadUsers(const YAML::Node& node, std::map<std::string, std::string>& users,
               std::vector<std::string>& found) {
    const std::string where = "basic_auth_users";
    if (node.IsNull()) {
        return;
    }
    if (!node.IsMap()) {
        found.push_back(where + " is not a mapping of users to hashes");
        return;
    }
    std::set<std::string> seen;
    for (const auto& user : node) {
        const std::optional<std::string> name = KeyText(user.first, seen, where + ": ", found);
        if (!name) {
            continue;
        }
        // A list, a mapping or nothing in place of the hash becomes "", which HashProblem then
        // reports as not being a bcrypt hash.
        const std::string hash = user.second.IsScalar() ? user.second.Scalar() : "";
        // Check splits the credentials at the first colon and refuses control characters, so a
        // user with such a name could not log in.
        if (name->empty() || name->find(':') != std::string::npos || !PlainText(*name)) {
            found.push_back(where + ": the user name \"" + ShortenedText(*name, 80) +
                            "\" is empty or holds a colon or a control character");
        } else if (const std::string why = HashProblem(hash); !why.empty()) {
            // HashProblem ends its text inside an open parenthesis; the closing one is added here
            // after the command.
            found.push_back(where + ": the hash of " + *name + " " + why + "make one with " +
                            "htpasswd -nBC 10 " + *name + ")");
        } else {
            users[*name] = hash;
        }
    }
}

}  // namespace

bool PlainText(std::string_view text) {
    for (const char c : text) {
        // The cast matters where char is signed: the UTF-8 byte 0xC3 would be -61 and count as a
        // control character. Bytes from 0x80 up pass, and so does an empty text.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

// Gives either the whole configuration or an empty one. An empty result also stands for an empty
// file, so a caller tells the two apart by whether problems has grown.
WebConfig ReadWebConfig(const std::string& path, std::vector<std::string>& problems) {
    WebConfig config;
    const std::size_t before = problems.size();
    auto problem = [&](const std::string& text) {
        problems.push_back("web configuration file " + path + ": " + text);
    };
    std::string text;
    if (const FileRead read = ReadWholeFile(path, text, 1024 * 1024); !read) {
        problems.push_back("web configuration file " + path + " cannot be read: " + read.reason);
        return config;
    }
    // Lines are gathered here without the file's name, which is put before each of them after
    // parsing. What was found before a YAML exception is therefore still reported.
    std::vector<std::string> found;
    try {
        const YAML::Node root = YAML::Load(text);
        if (root.IsNull()) {
            return config;  // an empty file: plain HTTP, no users
        }
        if (!root.IsMap()) {
            problem("not a mapping of keys");
            return config;
        }
        std::set<std::string> seen;
        for (const auto& item : root) {
            const std::optional<std::string> key = KeyText(item.first, seen, "", found);
            if (!key) {
                continue;
            }
            if (*key == "tls_server_config") {
                config.tls = ReadTls(item.second, Folder(path), found);
            } else if (*key == "basic_auth_users") {
                ReadUsers(item.second, config.users, found);
            } else {
                found.push_back("key " + ShortenedText(*key, 80) + " is not supported");
            }
        }
    } catch (const YAML::Exception& error) {
        // What the file cannot be read as; the shapes it may take are all
        // looked at above, so this is the syntax.
        found.push_back(error.what());
    }
    for (const std::string& line : found) {
        problem(line);
    }
    // Compared with the count at entry, as the caller may pass a vector that already holds other
    // problems. Dropping everything keeps a half-read file from being served, for example its TLS
    // part without its users.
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
    // The return value and the retry flag together decide what SSL_get_error reports: 0 with the
    // flag becomes SSL_ERROR_WANT_WRITE and the call can be repeated, 0 without it becomes
    // SSL_ERROR_SYSCALL and ends the connection. An interrupted call counts as one to repeat.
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
    // An end of stream, where recv gives 0, returns 0 without the retry flag, so that it is not
    // mistaken for a socket with no data yet.
    if (n > 0) {
        *read = static_cast<std::size_t>(n);
        return 1;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        BIO_set_retry_read(bio);
    }
    return 0;
}

// Flush has to succeed: OpenSSL flushes the BIO during the handshake and does not go on while that
// fails. Nothing is buffered here, so there is nothing to do for it.
long SocketControl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

// OpenSSL refuses to read or write through a BIO that is not marked as initialized. No destroy
// callback is set, so freeing the BIO leaves the descriptor open.
int SocketCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* SocketMethod() {
    // Built once, on first use, and kept until the process ends, since each BIO made from it
    // points to it. The initialization of a local static is thread-safe.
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

// Says that a pass phrase was wanted, and gives none.
int NoPassPhrase(char*, int, int, void* wanted) {
    if (wanted != nullptr) {
        *static_cast<bool*>(wanted) = true;
    }
    // A negative length makes the loading of the key fail; the flag lets Make tell this case from
    // a damaged file.
    return -1;
}

// Returning 1 overrides the result of the chain check, so the handshake goes on with a certificate
// no known CA signed. Make uses it for the modes that ask for a certificate without verifying it.
int AcceptAnyCertificate(int, X509_STORE_CTX*) {
    return 1;
}

// Owns the SSL object, and through it the BIO, but not the descriptor, which the caller has to
// close. There is no handshake call: the first Recv or Send runs the handshake, and either may
// have to be repeated until it is done. Copying is off because two owners would free the same SSL.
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
        // The _ex calls return 0 on failure, which is the value SSL_get_error wants. It has to run
        // before any other OpenSSL call on this thread, as it also looks at the error queue.
        return Failed(SSL_get_error(ssl_, 0), true);
    }

    ssize_t Send(const char* bytes, std::size_t size) override {
        std::size_t sent = 0;
        if (SSL_write_ex(ssl_, bytes, size, &sent) == 1) {
            return static_cast<ssize_t>(sent);
        }
        return Failed(SSL_get_error(ssl_, 0), false);
    }

    // Tells which event to wait for after EAGAIN. A Recv can need the socket to be writable, for
    // example during the handshake, so waiting for input alone could hang. Only a failed call
    // updates the answer.
    bool WantsWrite() const override { return wantsWrite_; }

    void Close() override {
        // OpenSSL treats a shutdown in the middle of a handshake as an error, so an unfinished
        // connection gets no close_notify.
        if (SSL_is_init_finished(ssl_) == 1) {
            SSL_shutdown(ssl_);  // one close_notify; the client's is not waited for
        }
    }

  private:
    // The result of a failed call, as recv(2) or send(2) would give it.
    ssize_t Failed(int error, bool reading) {
        wantsWrite_ = error == SSL_ERROR_WANT_WRITE;
        // The queue belongs to the thread, not to the connection. An entry left here could make
        // SSL_get_error report a failure for the next connection served by the same thread.
        ERR_clear_error();
        switch (error) {
            case SSL_ERROR_WANT_READ:
            case SSL_ERROR_WANT_WRITE:
                errno = EAGAIN;
                return -1;
            // The client sent its close_notify: a reader sees an end of stream, as from recv, and
            // a writer sees EPIPE, as from send on a closed connection.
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

// Holds the one reference this code has to the SSL_CTX. Each SSL made from it takes its own, so
// streams already accepted go on working after their TlsServer is replaced and destroyed. Freeing
// a null ctx does nothing, which covers a failed SSL_CTX_new.
struct TlsServer::Context {
    SSL_CTX* ctx = nullptr;
    ~Context() { SSL_CTX_free(ctx); }
};

TlsServer::TlsServer(std::unique_ptr<Context> context) : m_context(std::move(context)) {}
TlsServer::~TlsServer() = default;

WebSecurity LoadWebSecurity(const std::string& path, std::vector<std::string>& problems) {
    WebSecurity security;
    const std::size_t before = problems.size();
    security.config = ReadWebConfig(path, problems);
    if (security.config.tls && problems.size() == before) {
        security.tls = TlsServer::Make(*security.config.tls, problems);
    }
    return security;
}

std::string Describe(const WebSecurity& security) {
    const std::size_t users = security.config.users.size();
    return std::string(security.tls ? "TLS" : "no TLS") + ", " +
           (users == 0 ? "no password" : std::to_string(users) + " user(s) with password");
}

WebSecurityWatch::WebSecurityWatch(std::string path, LogHandler log)
    : m_path(std::move(path)), m_log(std::move(log)) {}

// Takes a snapshot of the configuration file and the files it names, in a fixed order so that two
// snapshots can be compared element by element. A file that cannot be examined is kept with its
// errno, so its disappearance and its return both count as changes.
std::vector<WebSecurityWatch::FileState> WebSecurityWatch::States(const WebConfig& config) const {
    std::vector<std::string> paths{m_path};
    if (config.tls) {
        for (const std::string* file :
             {&config.tls->certFile, &config.tls->keyFile, &config.tls->clientCaFile}) {
            if (!file->empty()) {
                paths.push_back(*file);
            }
        }
    }
    std::vector<FileState> states;
    for (const std::string& path : paths) {
        FileState state;
        state.path = path;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            state.error = errno;
        } else {
            state.device = st.st_dev;
            state.inode = st.st_ino;
            state.size = st.st_size;
            // Both times are in nanoseconds: 5 s and 7 ns give 5000000007. The change time also
            // shows a rewrite after which the modification time was set back.
            state.modified = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
            state.changed = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
        }
        states.push_back(std::move(state));
    }
    return states;
}

// For the first load: unlike Refresh, it replaces m_current even when there are problems, and
// returns false then.
bool WebSecurityWatch::Load(std::vector<std::string>& problems) {
    const std::size_t before = problems.size();
    m_current = LoadWebSecurity(m_path, problems);
    m_loaded = States(m_current.config);
    return problems.size() == before;
}

// Returns true only when new settings were taken. Files in the state last refused are not read
// again, so one broken edit is logged once and not at each call.
bool WebSecurityWatch::Refresh() {
    const std::vector<FileState> now = States(m_current.config);
    if (now == m_loaded || now == m_refused) {
        return false;
    }
    std::vector<std::string> problems;
    WebSecurity next = LoadWebSecurity(m_path, problems);
    if (!problems.empty()) {
        m_refused = now;
        std::string line =
            "web configuration " + m_path + " changed but has problems, and the one in use stays:";
        for (std::size_t i = 0; i < problems.size(); ++i) {
            line += (i == 0 ? " " : "; ") + problems[i];
        }
        m_log(line, true);
        return false;
    }
    m_current = std::move(next);
    // The files as they were before they were read: a change while they
    // were being read is seen at the next look.
    std::vector<FileState> taken = States(m_current.config);
    // A new configuration may name other files. The earlier snapshot would then list the old
    // paths, differ from each later one and cause a reload every time, so the fresh snapshot is
    // kept instead.
    const bool samePaths =
        std::equal(now.begin(), now.end(), taken.begin(), taken.end(),
                   [](const FileState& a, const FileState& b) { return a.path == b.path; });
    m_loaded = samePaths ? now : std::move(taken);
    // An empty list equals no snapshot, as each snapshot holds at least the configuration file;
    // from here on no state counts as refused.
    m_refused.clear();
    m_log("web configuration " + m_path +
              " changed and is taken for new connections: " + Describe(m_current),
          false);
    return true;
}

// Builds the context step by step; at the first failure it adds one problem and returns null, and
// the unique_ptr frees what was made. The certificate goes in before the key so that loading the
// key can compare the two.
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
    // Partial writes let Send return after one record, with a short count like send(2). The moving
    // buffer lets a Send that gave EAGAIN be repeated from another address; without it OpenSSL
    // fails the repeat, and the bytes must still be the same.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_use_certificate_chain_file(ctx, settings.certFile.c_str()) != 1) {
        return fail("cert_file " + settings.certFile + " is not a PEM certificate");
    }
    // A key under a pass phrase is refused: the library's own way would be
    // to ask for the phrase on the terminal and wait.
    bool passPhrase = false;
    SSL_CTX_set_default_passwd_cb(ctx, NoPassPhrase);
    SSL_CTX_set_default_passwd_cb_userdata(ctx, &passPhrase);
    const bool keyLoaded =
        SSL_CTX_use_PrivateKey_file(ctx, settings.keyFile.c_str(), SSL_FILETYPE_PEM) == 1;
    // passPhrase is a local variable and the context outlives this call, so the pointer to it must
    // not stay there.
    SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);
    if (!keyLoaded && passPhrase) {
        ERR_clear_error();
        problems.push_back("key_file " + settings.keyFile +
                           " is under a pass phrase, which is never asked for: give a key "
                           "without one (openssl pkey -in KEY -out PLAIN-KEY)");
        return nullptr;
    }
    if (!keyLoaded) {
        const bool mismatch = ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH;
        return fail(
            "key_file " + settings.keyFile +
            (mismatch ? " does not belong to the certificate" : " is not a PEM private key"));
    }
    // A key of another type than the certificate's, such as EC beside RSA, is not compared while
    // loading, so the pair is checked once more here.
    if (SSL_CTX_check_private_key(ctx) != 1) {
        return fail("key_file " + settings.keyFile + " does not belong to the certificate");
    }
    if (!settings.clientCaFile.empty()) {
        if (SSL_CTX_load_verify_locations(ctx, settings.clientCaFile.c_str(), nullptr) != 1) {
            return fail("client_ca_file " + settings.clientCaFile + " cannot be loaded");
        }
        // The list just tells clients which CA names are accepted; the check itself uses the
        // locations loaded above. The context takes ownership of the list.
        SSL_CTX_set_client_CA_list(ctx, SSL_load_client_CA_file(settings.clientCaFile.c_str()));
    }
    // SSL_VERIFY_PEER asks for a certificate but lets a client go on without one;
    // FAIL_IF_NO_PEER_CERT ends the handshake in that case. A null callback keeps the library's
    // own verdict on the chain.
    switch (settings.clientAuth) {
        case ClientAuth::NoClientCert:
            SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
            break;
        case ClientAuth::RequestClientCert:
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, AcceptAnyCertificate);
            break;
        case ClientAuth::RequireAnyClientCert:
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                               AcceptAnyCertificate);
            break;
        case ClientAuth::VerifyClientCertIfGiven:
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
            break;
        case ClientAuth::RequireAndVerifyClientCert:
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
            break;
    }
    return std::shared_ptr<TlsServer>(new TlsServer(std::move(context)));
}

// Prepares the stream without reading or writing, so it does not wait for the client. The
// descriptor stays the caller's, also when null is returned.
std::unique_ptr<ClientStream> TlsServer::Accept(int fd) const {
    SSL* ssl = SSL_new(m_context->ctx);
    BIO* bio = BIO_new(SocketMethod());
    if (ssl == nullptr || bio == nullptr) {
        SSL_free(ssl);
        BIO_free(bio);
        ERR_clear_error();
        return nullptr;
    }
    // The layer writes a record at a time: without this, a record behind one
    // not yet acknowledged waits for the client's delayed acknowledgement.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    // The same BIO serves both directions, and SSL_set_bio then takes over a single reference;
    // from here on SSL_free releases it.
    SSL_set_bio(ssl, bio, bio);
    SSL_set_accept_state(ssl);
    return std::make_unique<TlsStream>(ssl);
}

// The expiry of the server's own certificate in seconds since 1970. The certificate is borrowed
// from the context and must not be freed. The fields are in UTC, hence timegm and not mktime,
// which would shift them by the local time zone.
std::optional<double> TlsServer::NotAfter() const {
    const X509* certificate = SSL_CTX_get0_certificate(m_context->ctx);
    std::tm when{};
    if (certificate == nullptr || ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &when) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    return static_cast<double>(timegm(&when));
}

// ---- basic authentication ------------------------------------------------------------

namespace {

std::optional<std::string> Base64Decoded(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0 || text.size() > 4096) {
        return std::nullopt;
    }
    // Each 4 characters give 3 bytes, and the decoder writes all of them even for padded input.
    // "YTo=" decodes to 3 bytes, and the one "=" cuts that to the 2 of "a:". The test of length
    // keeps the count from going below zero on a text of padding alone.
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) {
        return std::nullopt;
    }
    std::size_t length = static_cast<std::size_t>(n);
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '=' && length > 0; --i) {
        --length;  // the decoder counts the padding as bytes
    }
    out.resize(length);
    return out;
}

// The stored hash also serves as the setting, as it carries the method, cost and salt. The lengths
// are compared first because CRYPTO_memcmp reads that many bytes from both sides; its time does
// not depend on where they differ. The work area is wiped, since it may hold traces of the
// password.
bool PasswordMatches(const std::string& password, const std::string& hash) {
    auto data = std::make_unique<crypt_data>();
    const char* result = crypt_r(password.c_str(), hash.c_str(), data.get());
    const bool matches = result != nullptr && std::strlen(result) == hash.size() &&
                         CRYPTO_memcmp(result, hash.data(), hash.size()) == 0;
    OPENSSL_cleanse(data.get(), sizeof(crypt_data));
    return matches;
}

}  // namespace

// The checks waiting and running, shared with the threads that run them: a
// thread outlives the BasicAuth whose hash it was computing.
struct BasicAuth::Workers {
    struct Job {
        std::string password;
        std::string hash;
        // False when the hash is the one used for unknown names; the verdict is then Refused even
        // if the password matches it.
        bool userKnown = false;
        std::string key;
        Done done;
    };
    // Guards the queue, the counters, the stop flag and the verdicts. The limits and the secret
    // are set in the constructor, before any thread exists.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    int threads = 0;  // started and not ended
    int busy = 0;     // computing a hash now
    int maxThreads = 2;
    int maxWaiting = 8;
    bool stopping = false;
    // Verdicts by an HMAC of user and password under a key of this run.
    std::map<std::string, Verdict> known;
    unsigned char secret[32] = {};

    std::string Key(const std::string& text) const {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        HMAC(EVP_sha256(), secret, sizeof secret,
             reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &size);
        return std::string(reinterpret_cast<char*>(digest), size);
    }

    void Remember(const std::string& key, Verdict verdict) {
        // Keeps the table at 64 entries at most by emptying it when full; the cost is that
        // passwords checked before are hashed once more. Call it with the mutex held.
        if (known.size() >= 64) {
            known.clear();
        }
        known[key] = verdict;
    }

    // The body of a worker thread. Its own shared_ptr keeps the shared state alive after the
    // BasicAuth is gone. The mutex is held except while a hash is computed, so Check can queue or
    // answer meanwhile; busy is raised before the unlock so that the running job still counts
    // against the limit.
    static void Run(const std::shared_ptr<Workers>& self) {
        std::unique_lock<std::mutex> lock(self->mutex);
        for (;;) {
            self->wake.wait(lock, [&] { return self->stopping || !self->jobs.empty(); });
            if (self->stopping) {
                --self->threads;
                return;
            }
            Job job = std::move(self->jobs.front());
            self->jobs.pop_front();
            ++self->busy;
            lock.unlock();
            const bool matches = PasswordMatches(job.password, job.hash);
            OPENSSL_cleanse(job.password.data(), job.password.size());
            lock.lock();
            --self->busy;
            // Looked at again because the owner may have been destroyed during the hash; the
            // verdict is then dropped and the callback not called.
            if (self->stopping) {
                --self->threads;
                return;
            }
            // The callback runs with the mutex held, so it must not call Check or SetUsers or
            // destroy the BasicAuth: each takes the same mutex, and the thread would lock itself
            // out. It should just hand the verdict on.
            const Verdict verdict = job.userKnown && matches ? Verdict::Allowed : Verdict::Refused;
            self->Remember(job.key, verdict);
            // Under the lock: once the owner's destructor has taken it, no
            // verdict goes out any more.
            job.done(verdict);
        }
    }
};

BasicAuth::BasicAuth(std::map<std::string, std::string> users, int workers, int waiting)
    : m_users(std::move(users)), m_workers(std::make_shared<Workers>()) {
    // At least one worker is allowed, or queued jobs would have nobody to run them. No thread
    // starts here; Check starts them as jobs come.
    m_workers->maxThreads = std::max(1, workers);
    m_workers->maxWaiting = std::max(0, waiting);
    if (RAND_bytes(m_workers->secret, sizeof m_workers->secret) != 1) {
        ERR_clear_error();  // a fixed key still keeps the passwords out of memory's plain view
    }
}

// Does not wait for hashes being computed, only for the mutex. Idle threads wake and end, busy
// ones end after their hash, and the callbacks of queued jobs are dropped without being called.
BasicAuth::~BasicAuth() {
    std::lock_guard<std::mutex> lock(m_workers->mutex);
    m_workers->stopping = true;
    m_workers->jobs.clear();
    m_workers->known.clear();
    m_workers->wake.notify_all();
}

void BasicAuth::SetUsers(std::map<std::string, std::string> users) {
    // Worker threads do not touch m_users, so it is changed outside the mutex. Check reads it
    // without the lock too, so calls of Check and SetUsers must not overlap.
    m_users = std::move(users);
    std::lock_guard<std::mutex> lock(m_workers->mutex);
    m_workers->known.clear();
}

// A verdict returned at once means that done will not be called. nullopt means that it will be
// called later on a worker thread, unless the BasicAuth is destroyed first.
std::optional<BasicAuth::Verdict> BasicAuth::Check(const std::optional<std::string>& authorization,
                                                   Done done) {
    if (m_users.empty()) {
        return Verdict::Allowed;
    }
    if (!authorization || !EqualsNoCase(std::string_view(*authorization).substr(0, 6), "Basic ")) {
        return Verdict::Refused;
    }
    const std::optional<std::string> pair =
        Base64Decoded(TrimBlanks(std::string_view(*authorization).substr(6)));
    const std::size_t colon = pair ? pair->find(':') : std::string::npos;
    // crypt reads a password up to its first NUL: a password with control
    // characters is refused before it could match by its beginning alone.
    if (colon == std::string::npos || !PlainText(*pair)) {
        return Verdict::Refused;
    }
    // The split is at the first colon, so a password may hold more of them: "a:b:c" is user "a"
    // with password "b:c".
    const std::string user = pair->substr(0, colon);
    const auto found = m_users.find(user);
    // A user not configured costs a hash too, so that the time taken does
    // not tell which names exist.
    static const std::string kNobody =
        "$2b$10$abcdefghijklmnopqrstuu3iZMhpbKnwJhjeR1oKz9pAl3t/MUOb2";
    Workers::Job job;
    job.password = pair->substr(colon + 1);
    job.hash = found == m_users.end() ? kNobody : found->second;
    job.userKnown = found != m_users.end();
    job.done = std::move(done);
    Workers& w = *m_workers;
    std::lock_guard<std::mutex> lock(w.mutex);
    // With the hash in the key, a verdict counts only for the hash it was made with. If SetUsers
    // changes or removes a user while a check runs, the late verdict is stored under the old hash
    // and not found for the new one. The NUL is a clear separator, as PlainText has ruled it out
    // of the pair.
    job.key = w.Key(*pair + '\0' + job.hash);
    if (const auto known = w.known.find(job.key); known != w.known.end()) {
        return known->second;
    }
    // Running and queued jobs count together: with 2 threads and 8 waiting places, the eleventh
    // check is answered Busy without being queued.
    if (w.busy + static_cast<int>(w.jobs.size()) >= w.maxThreads + w.maxWaiting) {
        return Verdict::Busy;
    }
    w.jobs.push_back(std::move(job));
    // threads - busy is the number of idle workers, and a new one starts when they are fewer than
    // the queued jobs. With a limit of 2, the first job starts a thread, a second one arriving
    // during the first hash starts another, and a third waits.
    if (w.threads - w.busy < static_cast<int>(w.jobs.size()) && w.threads < w.maxThreads) {
        try {
            std::thread([self = m_workers] { Workers::Run(self); }).detach();
            // Counting after the start is no race: the new thread first needs the mutex, which is
            // held here until Check returns. If the start throws while other workers exist, the
            // job stays queued for them.
            ++w.threads;
        } catch (const std::system_error&) {
            if (w.threads == 0) {
                w.jobs.pop_back();  // nobody would ever take it
                return Verdict::Busy;
            }
        }
    }
    w.wake.notify_one();
    return std::nullopt;
}

}  // namespace korvane::metrics
