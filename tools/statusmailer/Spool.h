// The mailer's spool: every status message taken from the ring is written
// here before the mailer reads on, and removed only once every recipient has
// it (or is known to refuse it).
//
// A journal beside the messages is the commit point of taking a message: a
// message is first written to a temporary file and synced, then its identity
// and number are appended to the journal and synced, then the file is renamed
// into place. A failure at any step leaves nothing behind (the journal is cut
// back to its old length), and a crash after the journal line completes the
// rename at the next start. The journal also remembers, per message still
// spooled, which recipients have it, and which messages were delivered but
// could not be removed, so that a restart sends nothing a server accepted.
// Only the identities of the last messages taken are kept, enough for a
// restarted mailer (whose ring handle starts at the oldest message the ring
// holds) not to take them a second time. A line cut short (a full disk, a
// crash) is ignored on reading.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace statusmailer {

// A ring message's identity: its logo, sequence number and text, hashed.
std::string MessageIdentity(unsigned char inst, unsigned char mod, unsigned char type,
                            unsigned char seq, std::string_view text);

// A digest of a message text (16 hexadecimal digits).
std::string TextDigest(std::string_view text);

// The file operations the spool's outcome depends on; the tests put faults
// in (a full disk, a file system turned read-only).
class FileOps {
  public:
    virtual ~FileOps() = default;
    virtual ssize_t Write(int fd, const void* data, size_t size);
    virtual int Fsync(int fd);
    virtual int Truncate(int fd, off_t size);
    // Never replaces an existing file when noReplace is set (EEXIST).
    virtual int Rename(const std::string& from, const std::string& to, bool noReplace);
    virtual int Unlink(const std::string& path);

    static FileOps& System();
};

class Spool {
  public:
    // How many identities the journal keeps by default (more messages than
    // a status ring holds).
    static constexpr size_t kJournalKeep = 8192;

    explicit Spool(std::string dir, size_t journalKeep = kJournalKeep,
                   FileOps& ops = FileOps::System());

    // Creates the folder (owner only) when missing, reads the journal,
    // completes what a crash left half done and finishes messages delivered
    // before. False with a reason on failure.
    bool Open(std::string& error);

    bool Taken(const std::string& identity) const;
    // Spools the text and journals the identity as one step: true when both
    // are done; false with the reason when nothing is left behind (or, in
    // the rare case that the step can neither complete nor be undone, with
    // the identity counted as taken and the message completed at the next
    // start).
    bool Add(const std::string& identity, std::string_view text, std::string& error);

    // The spooled messages still to deliver, oldest first (full paths).
    std::vector<std::string> Pending() const;

    // The recipients a spooled message is done with (it reached them, or
    // they refused it for good).
    struct Done {
        std::set<std::string> delivered;
        std::set<std::string> refused;
    };
    Done DoneWith(const std::string& path) const;
    // Journals that a recipient has the message (refused false) or refused
    // it for good. False with the reason when the journal could not take it
    // (the mailer still remembers it until it stops).
    bool Record(const std::string& path, const std::string& recipient, bool refused,
                std::string& error);

    // Ends a message every recipient is done with: removed, or moved to
    // failed/ when setAside (under a number no other message there has).
    // When that fails it is journalled as finished, left out of Pending, and
    // Unfinished() is true until RetryFinishing() succeeds. False with the
    // reason.
    bool Finish(const std::string& path, bool setAside, std::string& error);
    bool Unfinished() const { return m_unfinished.load(); }
    // Tries to end the unfinished messages again; true when none is left.
    bool RetryFinishing(std::string& error);

    const std::string& Dir() const { return m_dir; }

  private:
    struct Entry {
        Done done;
        int finish = 0;  // 0: open, 1: to remove, 2: to set aside
    };
    bool AppendJournal(const std::string& lines, std::string& error);
    bool CompactJournal(std::string& error);
    void Remember(const std::string& identity);
    bool End(uint64_t number, int finish, std::string& error);
    void ReadJournal();
    std::string Path(uint64_t number) const;

    std::string m_dir;
    size_t m_keep;
    FileOps& m_ops;
    mutable std::mutex m_mutex;
    uint64_t m_next = 1;
    std::deque<std::string> m_order;
    std::unordered_set<std::string> m_taken;
    std::map<uint64_t, Entry> m_entries;     // messages in the spool
    std::map<uint64_t, std::string> m_temp;  // journalled, not yet renamed
    size_t m_journalLines = 0;
    size_t m_compactedLines = 0;  // after the last compaction
    bool m_journalTorn = false;   // the journal ends in a cut-short line
    std::atomic<bool> m_unfinished{false};
};

}  // namespace statusmailer
