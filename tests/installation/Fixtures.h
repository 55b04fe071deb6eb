// Test data: the real Earthworm files copied under data/, and an independent reading of them.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "installation/EwEnvironment.h"

namespace korvane::testing {

// An environment holding only these variables.
inline EnvironmentLookup FakeEnvironment(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const std::string& name) {
        auto it = values.find(name);
        return it == values.end() ? std::string() : it->second;
    };
}

inline std::string DataDir() {
    const char* source = std::getenv("KV_SOURCE_DIR");
    return std::string(source ? source : ".") + "/tests/data";
}

inline std::string DataFile(const std::string& name) {
    return DataDir() + "/" + name;
}

// The lines of a file with CR removed.
inline std::vector<std::string> FileLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// What a person reads from a name file: (keyword, name, number) of every uncommented
// Ring, Module, Message or Installation line with a whole number.
struct NameLine {
    std::string keyword;
    std::string name;
    int id;
};

inline std::vector<NameLine> NameLines(const std::string& path) {
    static const std::regex line(R"(^\s*(Ring|Module|Message|Installation)\s+(\S+)\s+(-?\d+)\b.*)");
    std::vector<NameLine> found;
    for (const std::string& text : FileLines(path)) {
        std::smatch m;
        if (std::regex_match(text, m, line)) {
            found.push_back({m[1], m[2], std::stoi(m[3])});
        }
    }
    return found;
}

}  // namespace korvane::testing
