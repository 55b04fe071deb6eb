// What the test SMTP server (smtp_server.py) saved: one NNNN.eml per
// accepted message, with its envelope in NNNN.json.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace inbox {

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
