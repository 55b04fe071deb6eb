// The mailer's spool: every status message taken from the ring is written
// here (to a temporary file, synced, renamed into place, the folder synced)
// before the mailer reads on, and removed only once it was delivered.
//
// A journal beside the messages remembers the identities of the last
// messages taken, so that a restarted mailer, whose new ring handle starts
// again at the oldest message the ring holds, does not take them a second
// time. A crash between spooling a message and journalling it, or between a
// server's acceptance and the removal of the file, delivers that message
// twice; both copies carry the same Message-ID (from TextDigest).
#pragma once

#include <cstdint>
#include <deque>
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

class Spool {
  public:
    // How many identities the journal keeps by default (more messages than
    // a status ring holds).
    static constexpr size_t kJournalKeep = 8192;

    explicit Spool(std::string dir, size_t journalKeep = kJournalKeep);

    // Creates the folder (owner only) when missing, removes half-written
    // temporary files and reads the journal. False with a reason on failure.
    bool Open(std::string& error);

    bool Taken(const std::string& identity) const;
    // Stores the text durably, then journals the identity.
    bool Add(const std::string& identity, std::string_view text, std::string& error);

    // The spooled messages, oldest first (full paths). Safe from another
    // thread than the one adding.
    std::vector<std::string> Pending() const;
    bool Remove(const std::string& path, std::string& error);
    // Keeps a message that can never be delivered out of the way, in
    // failed/ under the spool.
    bool SetAside(const std::string& path, std::string& error);

    const std::string& Dir() const { return m_dir; }

  private:
    bool Journal(const std::string& identity, std::string& error);
    bool CompactJournal(std::string& error);

    std::string m_dir;
    size_t m_keep;
    uint64_t m_next = 1;
    std::deque<std::string> m_order;
    std::unordered_set<std::string> m_taken;
    size_t m_journalLines = 0;
};

}  // namespace statusmailer
