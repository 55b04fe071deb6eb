#include "Spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "foundations/dtkBasicUtilities.h"

namespace statusmailer {

namespace fs = std::filesystem;

namespace {

constexpr const char* kJournal = "taken.journal";
constexpr const char* kSuffix = ".msg";

std::string Reason(const std::string& what, const std::string& path, int err) {
    return what + " " + path + ": " + std::strerror(err);
}

bool SyncDirectory(const std::string& dir, std::string& error) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = Reason("cannot open folder", dir, errno);
        return false;
    }
    bool ok = fsync(fd) == 0;
    if (!ok) {
        error = Reason("cannot sync folder", dir, errno);
    }
    close(fd);
    return ok;
}

// Durable replacement of a file: temporary file, fsync, rename, folder fsync.
bool Store(const std::string& dir, const std::string& path, std::string_view text,
           std::string& error) {
    if (!korvane::WriteFileAtomically(path, text)) {
        error = Reason("cannot write", path, errno);
        return false;
    }
    return SyncDirectory(dir, error);
}

// The counter in a spooled message's name, or 0.
uint64_t Counter(const std::string& name) {
    if (name.size() <= std::strlen(kSuffix) || !name.ends_with(kSuffix) ||
        name.find_first_not_of("0123456789") != name.size() - std::strlen(kSuffix)) {
        return 0;
    }
    return std::strtoull(name.c_str(), nullptr, 10);
}

}  // namespace

std::string TextDigest(std::string_view text) {
    // FNV-1a, 64 bits.
    uint64_t hash = 14695981039346656037ull;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    char out[20];
    std::snprintf(out, sizeof out, "%016" PRIx64, hash);
    return out;
}

std::string MessageIdentity(unsigned char inst, unsigned char mod, unsigned char type,
                            unsigned char seq, std::string_view text) {
    char logo[24];
    std::snprintf(logo, sizeof logo, "%u-%u-%u-%u-", inst, mod, type, seq);
    return logo + TextDigest(text);
}

Spool::Spool(std::string dir, size_t journalKeep) : m_dir(std::move(dir)), m_keep(journalKeep) {}

bool Spool::Open(std::string& error) {
    std::error_code ec;
    fs::create_directories(m_dir + "/failed", ec);
    if (ec) {
        error = "cannot create spool folder " + m_dir + ": " + ec.message();
        return false;
    }
    // Only the mailer's user reads what is waiting.
    fs::permissions(m_dir, fs::perms::owner_all, ec);
    for (const auto& entry : fs::directory_iterator(m_dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".") && name.find(".tmp-") != std::string::npos) {
            // Half-written: never journalled, so the ring still offers it.
            fs::remove(entry.path(), ec);
        } else {
            m_next = std::max(m_next, Counter(name) + 1);
        }
    }
    std::ifstream in(m_dir + "/" + kJournal);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && m_taken.insert(line).second) {
            m_order.push_back(line);
        }
        ++m_journalLines;
    }
    while (m_order.size() > m_keep) {
        m_taken.erase(m_order.front());
        m_order.pop_front();
    }
    return true;
}

bool Spool::Taken(const std::string& identity) const {
    return m_taken.count(identity) != 0;
}

bool Spool::Add(const std::string& identity, std::string_view text, std::string& error) {
    char name[32];
    std::snprintf(name, sizeof name, "%020" PRIu64 "%s", m_next, kSuffix);
    if (!Store(m_dir, m_dir + "/" + name, text, error)) {
        return false;
    }
    ++m_next;
    return Journal(identity, error);
}

bool Spool::Journal(const std::string& identity, std::string& error) {
    if (m_taken.insert(identity).second) {
        m_order.push_back(identity);
    }
    while (m_order.size() > m_keep) {
        m_taken.erase(m_order.front());
        m_order.pop_front();
    }
    if (m_journalLines >= 2 * m_keep) {
        return CompactJournal(error);
    }
    const std::string path = m_dir + "/" + kJournal;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = Reason("cannot open", path, errno);
        return false;
    }
    const std::string line = identity + "\n";
    bool ok =
        write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && fsync(fd) == 0;
    if (!ok) {
        error = Reason("cannot write", path, errno);
    }
    close(fd);
    ++m_journalLines;
    // A newly made journal needs its folder entry on disk too.
    return ok && (m_journalLines > 1 || SyncDirectory(m_dir, error));
}

bool Spool::CompactJournal(std::string& error) {
    std::string text;
    for (const std::string& identity : m_order) {
        text += identity + "\n";
    }
    if (!Store(m_dir, m_dir + "/" + kJournal, text, error)) {
        return false;
    }
    m_journalLines = m_order.size();
    return true;
}

std::vector<std::string> Spool::Pending() const {
    std::vector<std::pair<uint64_t, std::string>> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(m_dir, ec)) {
        if (uint64_t n = Counter(entry.path().filename().string()); n != 0) {
            found.emplace_back(n, entry.path().string());
        }
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& [n, path] : found) {
        paths.push_back(std::move(path));
    }
    return paths;
}

bool Spool::Remove(const std::string& path, std::string& error) {
    if (unlink(path.c_str()) != 0) {
        error = Reason("cannot remove", path, errno);
        return false;
    }
    return SyncDirectory(m_dir, error);
}

bool Spool::SetAside(const std::string& path, std::string& error) {
    const std::string target = m_dir + "/failed/" + fs::path(path).filename().string();
    if (rename(path.c_str(), target.c_str()) != 0) {
        error = Reason("cannot move", path, errno);
        return false;
    }
    return SyncDirectory(m_dir + "/failed", error) && SyncDirectory(m_dir, error);
}

}  // namespace statusmailer
