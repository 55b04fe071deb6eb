// Shared pieces of the exchange tests: a clean process-wide record per test,
// an output routine that keeps every line, and loopback servers with scripts.
#ifndef TESTS_ALERTCLIENT_EXCHANGE_H
#define TESTS_ALERTCLIENT_EXCHANGE_H

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "testserver.h"
#include "vocaro_helpers.h"
#include "vocarorec.h"

inline std::vector<std::string> gLines;

inline void KeepLine(const char* line, VocaroClient*) {
    gLines.emplace_back(line);
}

// A loopback server running a script on its own thread.
inline std::unique_ptr<vts::Server> StartServer(const std::string& script, int port = 0,
                                                const char* address = "127.0.0.1") {
    auto server = std::make_unique<vts::Server>(vts::Script(script), port, address);
    server->Start();
    return server;
}

// A loopback port on which nothing listens.
inline int ClosedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Every test starts from a freshly initialised record and no VOCARO*
// variables, and releases the record at the end.
class ExchangeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name :
             {"VOCAROHOST", "VOCAROSERVICE", "VOCAROSOURCE", "VOCAROCONNECTTRIES",
              "VOCAROCONNECTTIMER", "VOCAROCONNECTPAUSE", "VOCAROCONNECTWAIT",
              "VOCARONAMERESOLUTIONWAIT", "VOCAROTERSE", "VOCAROTRUNCATE", "VOCAROTRUNCATEOPTS"}) {
            unsetenv(name);
        }
        InitVocaroDLL(nullptr);
        gLines.clear();
    }
    void TearDown() override { CloseVocaroDLL(); }

    // VocaroCL against 127.0.0.1:port with short time limits.
    static int Send(const std::string& options, int port, int wait = 5) {
        return VocaroCL(options.c_str(), "127.0.0.1", std::to_string(port).c_str(), nullptr, 1, 1,
                        2, wait, KeepLine);
    }

    static std::string LastLine() {
        char text[VO_LAST_LINE_SIZE];
        VocaroError(nullptr, text);
        return text;
    }
};

#endif  // TESTS_ALERTCLIENT_EXCHANGE_H
