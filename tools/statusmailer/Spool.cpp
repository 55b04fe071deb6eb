/*
 * Keeps status messages on disk between the ring and the mail server: one numbered file per
 * message, and a journal of what was taken and which recipients are done. Open must run first, as
 * it rebuilds the sets and the numbering from journal and folder. Add then stores new messages,
 * while Pending, DoneWith, Record and Finish serve delivery and RetryFinishing repeats endings
 * that failed. Public methods that use the shared maps take m_mutex, which is not recursive, so
 * the private helpers expect to run under it.
 */
#include "Spool.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "foundations/dtkBasicUtilities.h"

namespace statusmailer {

namespace fs = std::filesystem;

namespace {

constexpr const char* kJournal = "taken.journal";
constexpr const char* kSuffix = ".msg";
constexpr const char* kTempSuffix = ".msg.tmp";

std::string Reason(const std::string& what, const std::string& path, int err) {
    return what + " " + path + ": " + std::strerror(err);
}

// A synced file can still lose its name in a crash; creations, renames and removals last once the
// folder is synced too.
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

// All of data, or false with the cause: a short write is followed by another
// that says why the rest did not fit.
bool WriteAll(FileOps& ops, int fd, std::string_view data, const std::string& path,
              std::string& error) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ops.Write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // write can return 0 without setting errno, so that case is reported as a full disk
            // and not with a stale error.
            const int err = n < 0 ? errno : ENOSPC;
            error = Reason("cannot write", path, err) + " (after " + std::to_string(done) + " of " +
                    std::to_string(data.size()) + " bytes)";
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes a new file whole and syncs it; on failure nothing is left.
bool WriteNewFile(FileOps& ops, const std::string& path, std::string_view text,
                  std::string& error) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = Reason("cannot create", path, errno);
        return false;
    }
    bool ok = WriteAll(ops, fd, text, path, error);
    // Synced before the caller renames it, so that after a crash the final name does not stand for
    // unwritten data.
    if (ok && ops.Fsync(fd) != 0) {
        error = Reason("cannot sync", path, errno);
        ok = false;
    }
    if (close(fd) != 0 && ok) {
        error = Reason("cannot write", path, errno);
        ok = false;
    }
    if (!ok) {
        ops.Unlink(path);
    }
    return ok;
}

// The number in a name of the form NNN<suffix>, or 0.
uint64_t Number(std::string_view name, std::string_view suffix) {
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) {
        return 0;
    }
    name.remove_suffix(suffix.size());
    // The largest 64-bit number, 18446744073709551615, has 20 digits. The digit check is needed
    // because strtoull would also accept a sign or leading blanks.
    if (name.find_first_not_of("0123456789") != std::string_view::npos || name.size() > 20) {
        return 0;
    }
    return std::strtoull(std::string(name).c_str(), nullptr, 10);
}

// The number of a spooled message's path, or 0.
uint64_t NumberOf(const std::string& path) {
    return Number(fs::path(path).filename().string(), kSuffix);
}

// Cuts a file back to `size` bytes; false when it cannot be opened or cut.
bool CutBack(FileOps& ops, const std::string& path, off_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    const bool cut = fd >= 0 && ops.Truncate(fd, size) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return cut;
}

// Pads to 20 digits, so 42 becomes 00000000000000000042.msg and names sort like numbers.
std::string Name(uint64_t number) {
    char name[32];
    std::snprintf(name, sizeof name, "%020" PRIu64 "%s", number, kSuffix);
    return name;
}

// A recipient as one journal word: blanks, controls and "%" as %XX.
std::string Word(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        // Reading splits the journal at line ends and blanks, so a recipient holding one would
        // fall apart. "%" is coded too, or Unword could not tell it from the start of a code.
        if (c <= ' ' || c == 0x7F || c == '%') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Reverses Word: "a%20b" becomes "a b". A "%" without two hexadecimal digits behind it stays as it
// is, so stoi gets valid digits.
std::string Unword(const std::string& word) {
    std::string out;
    for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] == '%' && i + 2 < word.size() &&
            std::isxdigit(static_cast<unsigned char>(word[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(word[i + 2]))) {
            out += static_cast<char>(std::stoi(word.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += word[i];
        }
    }
    return out;
}

}  // namespace

ssize_t FileOps::Write(int fd, const void* data, size_t size) {
    return write(fd, data, size);
}
int FileOps::Fsync(int fd) {
    return fsync(fd);
}
int FileOps::Truncate(int fd, off_t size) {
    return ftruncate(fd, size);
}
int FileOps::Rename(const std::string& from, const std::string& to, bool noReplace) {
    if (!noReplace) {
        return rename(from.c_str(), to.c_str());
    }
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // These two errors mean that the flag or the call is not supported. Others, such as EEXIST,
    // are the answer itself and stay in errno, where End looks for them.
    if (errno != EINVAL && errno != ENOSYS) {
        return -1;
    }
    // A file system without the flag: a hard link never replaces either.
    if (link(from.c_str(), to.c_str()) != 0) {
        return -1;
    }
    // Until this unlink both names stand for one file. After a crash in between, Open cannot
    // rename the temporary name onto the existing file and removes it.
    return unlink(from.c_str());
}
int FileOps::Unlink(const std::string& path) {
    return unlink(path.c_str());
}
FileOps& FileOps::System() {
    static FileOps ops;
    return ops;
}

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

// Gives one word such as 1-5-20-7- followed by the 16 digits. It has no blanks, so it fits a
// journal field, and the same text sent under another sequence number gets another identity.
std::string MessageIdentity(unsigned char inst, unsigned char mod, unsigned char type,
                            unsigned char seq, std::string_view text) {
    char logo[24];
    std::snprintf(logo, sizeof logo, "%u-%u-%u-%u-", inst, mod, type, seq);
    return logo + TextDigest(text);
}

Spool::Spool(std::string dir, size_t journalKeep, FileOps& ops)
    : m_dir(std::move(dir)), m_keep(journalKeep), m_ops(ops) {}

std::string Spool::Path(uint64_t number) const {
    return m_dir + "/" + Name(number);
}

// m_taken serves lookups and m_order the order of arrival; both hold the same identities. With a
// keep of 3, remembering a, b, c and d drops a.
void Spool::Remember(const std::string& identity) {
    if (m_taken.insert(identity).second) {
        m_order.push_back(identity);
    }
    while (m_order.size() > m_keep) {
        m_taken.erase(m_order.front());
        m_order.pop_front();
    }
}

// Replays the lines in file order: T is a message taken and its number, R and X a recipient that
// has or refused one, D and F a message to remove or set aside, N the next number. Lines that fit
// none of these are passed over.
void Spool::ReadJournal() {
    const std::string path = m_dir + "/" + kJournal;
    std::string text;
    if (!korvane::ReadWholeFile(path, text, 256 * 1024 * 1024)) {
        return;
    }
    // A last line without its line end was cut short: cut it off.
    const size_t end = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
    // With 40 bytes of complete lines and 10 more behind them, end is 40. If the file cannot be
    // cut, m_journalTorn makes the next append start with a line end.
    if (end < text.size()) {
        m_journalTorn = !CutBack(m_ops, path, static_cast<off_t>(end));
        text.resize(end);
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        ++m_journalLines;
        std::istringstream in(line);
        std::string kind, a, b;
        in >> kind >> a >> b;
        const uint64_t number = std::strtoull(a.c_str(), nullptr, 10);
        if (kind.size() > 1 && a.empty()) {
            Remember(kind);  // a bare identity, as older journals have it
        } else if (kind == "T" && !b.empty()) {
            Remember(a);
            const uint64_t n = std::strtoull(b.c_str(), nullptr, 10);
            m_temp[n] = a;
            m_next = std::max(m_next, n + 1);
        } else if ((kind == "R" || kind == "X") && number != 0 && !b.empty()) {
            auto& done = m_entries[number].done;
            (kind == "R" ? done.delivered : done.refused).insert(Unword(b));
        } else if ((kind == "D" || kind == "F") && number != 0) {
            m_entries[number].finish = kind == "D" ? 1 : 2;
        } else if (kind == "N" && number != 0) {
            m_next = std::max(m_next, number);
        }
    }
}

// The journal is read first because m_temp decides whether a temporary file is completed or
// removed. Both folder scans then move m_next past the numbers in use. A message that still cannot
// be ended does not make Open fail; it is left to RetryFinishing.
bool Spool::Open(std::string& error) {
    std::lock_guard lock(m_mutex);
    std::error_code ec;
    fs::create_directories(m_dir + "/failed", ec);
    if (ec) {
        error = "cannot create spool folder " + m_dir + ": " + ec.message();
        return false;
    }
    // Only the mailer's user reads what is waiting.
    fs::permissions(m_dir, fs::perms::owner_all, ec);
    ReadJournal();
    std::set<uint64_t> present;
    for (const auto& entry : fs::directory_iterator(m_dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (uint64_t n = Number(name, kSuffix); n != 0) {
            present.insert(n);
            m_next = std::max(m_next, n + 1);
        } else if (name.starts_with(".") && name.find(".tmp") != std::string::npos) {
            // Journalled before a crash: complete it; otherwise never taken,
            // so the ring still offers it.
            const uint64_t t = Number(name.substr(1), kTempSuffix);
            if (t != 0 && m_temp.count(t) != 0 &&
                m_ops.Rename(entry.path().string(), Path(t), true) == 0) {
                present.insert(t);
                m_next = std::max(m_next, t + 1);
            } else {
                m_ops.Unlink(entry.path().string());
            }
        }
    }
    for (const auto& entry : fs::directory_iterator(m_dir + "/failed", ec)) {
        m_next = std::max(m_next, Number(entry.path().filename().string(), kSuffix) + 1);
    }
    m_temp.clear();
    // A successful end is not journalled, so an entry without a file belongs to a message already
    // ended.
    std::erase_if(m_entries, [&](const auto& e) { return present.count(e.first) == 0; });
    for (auto& [number, entry] : m_entries) {
        if (entry.finish != 0) {
            std::string why;
            End(number, entry.finish, why);
        }
    }
    std::erase_if(m_entries, [&](const auto& e) {
        return e.second.finish != 0 && !fs::exists(Path(e.first));
    });
    m_unfinished = std::any_of(m_entries.begin(), m_entries.end(),
                               [](const auto& e) { return e.second.finish != 0; });
    return true;
}

bool Spool::Taken(const std::string& identity) const {
    std::lock_guard lock(m_mutex);
    return m_taken.count(identity) != 0;
}

// Returns true once the lines are synced, so the caller may act on them. The text passed in must
// finish with a line end, and m_mutex must be held.
bool Spool::AppendJournal(const std::string& lines, std::string& error) {
    const std::string path = m_dir + "/" + kJournal;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = Reason("cannot open", path, errno);
        return false;
    }
    struct stat st {};
    const bool fresh = fstat(fd, &st) == 0 && st.st_size == 0;
    const std::string text = (m_journalTorn ? "\n" : "") + lines;
    bool ok = WriteAll(m_ops, fd, text, path, error);
    if (ok && m_ops.Fsync(fd) != 0) {
        error = Reason("cannot sync", path, errno);
        ok = false;
    }
    if (!ok) {
        // Cut back what part of the lines got in; a line that stays cut
        // short is ignored on reading, and the next one starts on a new line.
        if (m_ops.Truncate(fd, st.st_size) != 0) {
            m_journalTorn = true;
        }
    } else {
        m_journalTorn = false;
        m_journalLines += static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n'));
    }
    close(fd);
    std::string why;
    if (ok && fresh) {
        SyncDirectory(m_dir, why);
    }
    return ok;
}

// Writes the present state to a second file and renames it over the journal, so a crash leaves the
// old journal or the new one. T lines shrink to bare identities, since Add calls this after the
// rename, and the N line carries the numbering on.
bool Spool::CompactJournal(std::string& error) {
    std::string text = "N " + std::to_string(m_next) + "\n";
    for (const std::string& identity : m_order) {
        text += identity + "\n";
    }
    for (const auto& [number, entry] : m_entries) {
        for (const std::string& r : entry.done.delivered) {
            text += "R " + std::to_string(number) + " " + Word(r) + "\n";
        }
        for (const std::string& r : entry.done.refused) {
            text += "X " + std::to_string(number) + " " + Word(r) + "\n";
        }
        if (entry.finish != 0) {
            text += (entry.finish == 1 ? "D " : "F ") + std::to_string(number) + "\n";
        }
    }
    const std::string path = m_dir + "/" + kJournal;
    const std::string temp = m_dir + "/." + kJournal + ".tmp";
    if (!WriteNewFile(m_ops, temp, text, error)) {
        return false;
    }
    if (m_ops.Rename(temp, path, false) != 0) {
        error = Reason("cannot replace", path, errno);
        m_ops.Unlink(temp);
        return false;
    }
    m_journalTorn = false;
    m_journalLines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    m_compactedLines = m_journalLines;
    std::string why;
    SyncDirectory(m_dir, why);
    return true;
}

bool Spool::Add(const std::string& identity, std::string_view text, std::string& error) {
    std::lock_guard lock(m_mutex);
    // m_next moves on only once the commit stands, so a number whose attempt left nothing behind
    // is used again.
    const uint64_t number = m_next;
    const std::string temp = m_dir + "/." + Name(number) + ".tmp";
    if (!WriteNewFile(m_ops, temp, text, error)) {
        return false;
    }
    // The journal line is the commit.
    const std::string path = m_dir + "/" + kJournal;
    struct stat before {};
    const bool had = stat(path.c_str(), &before) == 0;
    if (!AppendJournal("T " + identity + " " + std::to_string(number) + "\n", error)) {
        m_ops.Unlink(temp);
        return false;
    }
    if (m_ops.Rename(temp, Path(number), true) != 0) {
        error = Reason("cannot rename", temp, errno);
        // Undo the commit; when even that fails the next start completes it.
        if (CutBack(m_ops, path, had ? before.st_size : 0)) {
            m_ops.Unlink(temp);
            return false;
        }
        // The journal line stands, so the number is used up and the identity counts as taken. main
        // asks Taken and drops its copy.
        ++m_next;
        Remember(identity);
        error += "; it is journalled and will be spooled at the next start";
        return false;
    }
    std::string why;
    SyncDirectory(m_dir, why);
    ++m_next;
    Remember(identity);
    m_entries[number];
    // With a keep of 8192 this happens from 16384 lines on. The second term spaces out long
    // journals: after a compaction to 20000 lines the next one waits for 40000.
    if (m_journalLines >= std::max(2 * m_keep, 2 * m_compactedLines)) {
        CompactJournal(why);  // on failure the long journal still serves
    }
    return true;
}

// Lists the folder, since after a restart a message without recipient records has no entry in
// m_entries. The folder is read before the lock is taken, so a listed file can be gone when the
// caller opens it.
std::vector<std::string> Spool::Pending() const {
    std::vector<uint64_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(m_dir, ec)) {
        if (uint64_t n = Number(entry.path().filename().string(), kSuffix); n != 0) {
            found.push_back(n);
        }
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    std::lock_guard lock(m_mutex);
    for (uint64_t n : found) {
        auto it = m_entries.find(n);
        if (it == m_entries.end() || it->second.finish == 0) {
            paths.push_back(Path(n));
        }
    }
    return paths;
}

// Gives a copy, readable without the lock, that does not follow later calls of Record.
Spool::Done Spool::DoneWith(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(NumberOf(path));
    return it == m_entries.end() ? Done{} : it->second.done;
}

// Memory is updated before the journal, so even after a failed append this run does not send the
// message to the recipient again.
bool Spool::Record(const std::string& path, const std::string& recipient, bool refused,
                   std::string& error) {
    std::lock_guard lock(m_mutex);
    const uint64_t number = NumberOf(path);
    auto& done = m_entries[number].done;
    (refused ? done.refused : done.delivered).insert(recipient);
    return AppendJournal(
        std::string(refused ? "X " : "R ") + std::to_string(number) + " " + Word(recipient) + "\n",
        error);
}

// Does the disk part and leaves the entry to the caller, which must hold m_mutex.
bool Spool::End(uint64_t number, int finish, std::string& error) {
    const std::string path = Path(number);
    if (finish == 1) {
        if (m_ops.Unlink(path) != 0 && errno != ENOENT) {
            error = Reason("cannot remove", path, errno);
            return false;
        }
        std::string why;
        SyncDirectory(m_dir, why);
        return true;
    }
    // Set aside under a number that no file in the spool or failed/ has.
    for (;;) {
        const std::string target = m_dir + "/failed/" + Name(m_next);
        // If failed/ already has 12 and 13 and m_next is 12, two EEXIST answers lead to 14, and
        // m_next ends at 15.
        if (m_ops.Rename(path, target, true) == 0) {
            ++m_next;
            break;
        }
        if (errno != EEXIST) {
            error = Reason("cannot move", path, errno) + " to " + m_dir + "/failed";
            return false;
        }
        ++m_next;
    }
    std::string why;
    SyncDirectory(m_dir + "/failed", why);
    SyncDirectory(m_dir, why);
    return true;
}

// Marks the entry before trying, so that a failed end keeps the message out of Pending and
// RetryFinishing finds it.
bool Spool::Finish(const std::string& path, bool setAside, std::string& error) {
    std::lock_guard lock(m_mutex);
    const uint64_t number = NumberOf(path);
    Entry& entry = m_entries[number];
    entry.finish = setAside ? 2 : 1;
    if (End(number, entry.finish, error)) {
        m_entries.erase(number);
        return true;
    }
    // Journalled, so that a restart neither sends it again nor retries the
    // recipients that refused it.
    std::string why;
    if (!AppendJournal((setAside ? "F " : "D ") + std::to_string(number) + "\n", why)) {
        error += "; cannot journal that either (" + why + ")";
    }
    m_unfinished = true;
    return false;
}

// A failure does not stop the loop, so the other messages get their try and error holds the last
// reason. With nothing to end it returns true.
bool Spool::RetryFinishing(std::string& error) {
    std::lock_guard lock(m_mutex);
    bool all = true;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->second.finish != 0 && End(it->first, it->second.finish, error)) {
            it = m_entries.erase(it);
        } else {
            all = all && it->second.finish == 0;
            ++it;
        }
    }
    m_unfinished = !all;
    return all;
}

}  // namespace statusmailer
