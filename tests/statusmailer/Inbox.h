// The test SMTP server (smtp_server.py): starting it, and what it saved, one
// NNNN.eml per accepted message with its envelope in NNNN.json.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Process.h"

namespace inbox {

// Starts the server, saving into `folder`, its output in the file `out`; the
// port it listens on once it says so (within a minute), or 0. `pid` is the
// server's, or not above 0 when it could not start.
inline int StartServer(const std::filesystem::path& folder, const std::string& out,
                       const std::vector<std::string>& options, pid_t& pid) {
    std::vector<std::string> args{
        "/usr/bin/python3",
        std::string(std::getenv("KV_SOURCE_DIR")) + "/tests/statusmailer/smtp_server.py",
        folder.string()};
    args.insert(args.end(), options.begin(), options.end());
    pid = livetest::Spawn(args, out);
    std::string said;
    if (pid <= 0 || !livetest::Until(60, [&] {
            said = livetest::ReadText(out);
            return said.find("listening ") != std::string::npos;
        })) {
        return 0;
    }
    return std::stoi(said.substr(said.find("listening ") + 10));
}

// The value of the first header line of that name, or "".
inline std::string Header(const std::string& mail, const std::string& name) {
    const std::string key = "\n" + name + ": ";
    size_t at = ("\n" + mail).find(key);
    if (at == std::string::npos) {
        return "";
    }
    at += key.size() - 1;
    return mail.substr(at, mail.find_first_of("\r\n", at) - at);
}

// The saved messages, oldest first.
inline std::set<std::filesystem::path> Messages(const std::filesystem::path& folder) {
    std::set<std::filesystem::path> names;
    if (std::filesystem::exists(folder)) {
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            if (e.path().extension() == ".eml") {
                names.insert(e.path());
            }
        }
    }
    return names;
}

}  // namespace inbox
