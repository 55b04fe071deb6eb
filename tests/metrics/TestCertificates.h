// Certificates and password hashes made at test time: a CA of the test's
// own, a server certificate for 127.0.0.1 signed by it, a client certificate,
// and bcrypt hashes through the system's crypt library.
#pragma once

#include <crypt.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace testcerts {

// Makes ca.crt, server.crt, server.key (mode 0600), client.crt and
// client.key in dir with the openssl command; false when it fails.
inline bool Make(const std::filesystem::path& dir) {
    const std::string d = dir.string();
    const std::string quiet = " >>" + d + "/openssl.out 2>&1";
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    std::ofstream(dir / "server.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    const std::string commands[] = {
        "openssl req -x509" + key + " -keyout " + d + "/ca.key -out " + d +
            "/ca.crt -days 2 -subj '/CN=Korvane test CA'",
        "openssl req" + key + " -keyout " + d + "/server.key -out " + d +
            "/server.csr -subj '/CN=127.0.0.1'",
        "openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.crt -CAkey " + d +
            "/ca.key -CAcreateserial -out " + d + "/server.crt -days 2 -extfile " + d +
            "/server.ext",
        "openssl req" + key + " -keyout " + d + "/client.key -out " + d +
            "/client.csr -subj '/CN=prometheus'",
        "openssl x509 -req -in " + d + "/client.csr -CA " + d + "/ca.crt -CAkey " + d +
            "/ca.key -CAcreateserial -out " + d + "/client.crt -days 2",
    };
    for (const std::string& command : commands) {
        if (std::system((command + quiet).c_str()) != 0) {
            return false;
        }
    }
    return ::chmod((dir / "server.key").c_str(), 0600) == 0;
}

// A bcrypt hash of the password (by default of cost 4: fast, and still bcrypt).
inline std::string Bcrypt(const std::string& password, int cost = 4) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn("$2b$", cost, nullptr, 0, salt, sizeof salt) == nullptr) {
        throw std::runtime_error("no bcrypt salt");
    }
    auto data = std::make_unique<crypt_data>();
    const char* hash = crypt_r(password.c_str(), salt, data.get());
    if (hash == nullptr || hash[0] == '*') {
        throw std::runtime_error("no bcrypt hash");
    }
    return hash;
}

}  // namespace testcerts
