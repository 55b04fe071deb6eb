// A private scratch directory for one test, removed with everything in it.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace korvane::testing {

// Each object owns one fresh directory: the constructor makes it and the destructor removes it, so
// paths handed out are good only while the object lives. Write and Read work in binary, so tests
// compare files byte for byte, and Listing shows leftovers.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() /
                               ("korvane-found-" + std::to_string(getpid()) + "-XXXXXX"))
                                  .string();
        // mkdtemp overwrites the six X's in place, so the string must be writable and holds the
        // real name only afterwards.
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        m_path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        // Owner rights come back first, since a test may have taken them away and remove_all could
        // not empty the directory.
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

    // Writes a file below the directory and returns its path.
    std::string Write(const std::string& name, const std::string& content) const {
        std::string file = *this / name;
        // The temporary stream closes at the semicolon, so the content is written out before the
        // path is returned.
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

    static std::string Read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Names in the directory, sorted, hidden ones included.
    std::string Listing() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_path)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        std::string joined;
        for (const std::string& name : names) {
            joined += (joined.empty() ? "" : " ") + name;
        }
        return joined;
    }

  private:
    std::string m_path;
};

}  // namespace korvane::testing
