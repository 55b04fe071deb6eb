// Helpers for tests of the real korvane program on a live installation:
// a ring reader, the remote status request and Korvane's log lines.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../support/Until.h"
#include "transport.h"

namespace korvane::testing {

using kvtest::Until;

struct Message {
    MSG_LOGO logo{};
    std::string text;
};

// A reader attached to a ring from the start; Take gives what has come since.
class Reader {
  public:
    explicit Reader(long key) {
        for (int i = 0; i < 100 && tport_attach(&ring_, key) != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        attached_ = ring_.key == key;
    }
    ~Reader() {
        if (attached_) {
            tport_detach(&ring_);
        }
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    bool Attached() const { return attached_; }

    std::vector<Message> Take(unsigned char type) {
        std::vector<Message> out;
        MSG_LOGO want{type, 0, 0};
        std::vector<char> buffer(65536);
        for (;;) {
            Message m;
            long length = 0;
            int rc = tport_getmsg(&ring_, &want, 1, &m.logo, &length, buffer.data(),
                                  static_cast<long>(buffer.size()), nullptr);
            if (rc == GET_NONE || rc == GET_ERROR) {
                return out;
            }
            if (rc != GET_TOOBIG) {
                m.text.assign(buffer.data(), static_cast<size_t>(length));
                out.push_back(std::move(m));
            }
        }
    }

  private:
    SHM_INFO ring_{};
    bool attached_ = false;
};

// The remote status answer to "SENDLATEST" on the loopback port.
inline std::string SendLatest(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "SENDLATEST\r\n\r\n";
        if (send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
                answer.append(buffer, static_cast<size_t>(n));
            }
        }
    }
    close(fd);
    return answer;
}

// The lines of the log files in that folder whose names begin with prefix
// (Korvane's by default), all days in order.
inline std::vector<std::string> KorvaneLogLines(const std::filesystem::path& dir,
                                                const std::string& prefix = "qzKorvane") {
    std::vector<std::string> lines;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The port the remote status server says it listens on, 0 before it does.
inline int ServerPort(const std::vector<std::string>& lines) {
    const std::string listening = "Remote status server listening on 127.0.0.1:";
    for (const std::string& line : lines) {
        if (size_t at = line.find(listening); at != std::string::npos) {
            return std::stoi(line.substr(at + listening.size()));
        }
    }
    return 0;
}

// The demonstration installation in dir/params (its remote status server
// on a free port) with the log folder dir/log, and the environment for the
// programs started from now on: the stand-ins and korvane on the path, the
// rings in the namespace ns in the project's own format.
inline void UseDemoInstallation(const std::filesystem::path& dir, const std::string& ns) {
    namespace fs = std::filesystem;
    fs::remove_all(dir);
    fs::create_directories(dir / "log");
    fs::copy(fs::path(std::getenv("KV_SOURCE_DIR")) / "demo/params", dir / "params");
    const std::string bin = std::getenv("KV_BINARY_DIR");
    const std::string path = bin + "/tools/standins:" + bin + "/manager/app:" + std::getenv("PATH");
    setenv("PATH", path.c_str(), 1);
    setenv("KV_RING_NAMESPACE", ns.c_str(), 1);
    setenv("KV_RING_FORMAT", "own", 1);
    setenv("EW_PARAMS", (dir / "params").c_str(), 1);
    setenv("EW_LOG", (dir / "log").c_str(), 1);
    setenv("EW_INSTALLATION", "INST_DEMO", 1);
}

}  // namespace korvane::testing
