// kv-statusmailer: the mail text, the spool and the credentials check as
// parts, then the program itself between a real ring and a real SMTP server
// (aiosmtpd, tests/statusmailer/smtp_server.py).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "Delivery.h"
#include "Inbox.h"
#include "MailText.h"
#include "Process.h"
#include "Spool.h"
#include "foundations/dtkBasicUtilities.h"
#include "metrics/MailState.h"
#include "transport.h"

namespace {

namespace fs = std::filesystem;
using korvane::StatusMessage;
using livetest::ReadText;
using livetest::Until;

// Builds a notice whose time and kind are fixed, so the tests can compare the Date header and the
// log with constant text. The recipient field is passed on as it stands, with commas, alias names
// or pager entries in it, since splitting it is part of what is tested.
StatusMessage Message(const std::string& recipient, const std::string& subject,
                      std::vector<std::string> body) {
    StatusMessage m;
    m.Recipient = recipient;
    m.Subject = subject;
    // The value is a day count with the time of day as its fraction: 0.604166… of 24 hours is 14.5
    // hours, so 14:30. Being local time, it fixes the clock reading in the Date header but not the
    // zone offset, which the checks leave open.
    m.Time = 46011.604166666664;  // 2025-12-20 14:30:00 local
    m.Kind = "E";
    m.Body = std::move(body);
    return m;
}

// Gives an empty folder whose name holds the process id, so test programs running side by side do
// not meet. A second call with the same word in one process wipes the first folder, so a test must
// not ask for the same name twice while it still uses it.
fs::path ScratchDir(const std::string& what) {
    fs::path dir =
        fs::temp_directory_path() / ("kv-mailer-" + what + "-" + std::to_string(getpid()));
    // Clears what a run that ended early may have left under the same process id; a folder that
    // does not exist is no error here.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// ---- the mail text ------------------------------------------------------

TEST(MailText, HeadersAndBodyWithCrLf) {
    // The second argument holds the sender, the addresses for the To line and the Message-ID. The
    // message itself names one recipient while two addresses are given, so the To check below
    // shows that the line comes from this list and not from the message's own field.
    const std::string text = statusmailer::ComposeMail(
        Message("ops@example.org", "Attempting restart of kv-module pick_ew.d",
                {"qzKorvane reports at 2025-12-20 14:30:00:", "", "third\tline"}),
        {"korvane@example.org", {"ops@example.org", "duty@example.org"}, "abc@example.org"});
    // The 2 keeps the CRLF that ends the last header, so a search for a header with its line end
    // also works for the last one. The blank line's own CRLF is left out, which is why the body
    // begins at head.size() + 2.
    const std::string head = text.substr(0, text.find("\r\n\r\n") + 2);
    EXPECT_NE(head.find("\r\nFrom: korvane@example.org\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nTo: ops@example.org, duty@example.org\r\n"), std::string::npos);
    EXPECT_NE(head.find("\r\nSubject: Attempting restart of kv-module pick_ew.d\r\n"),
              std::string::npos);
    EXPECT_NE(head.find("\r\nMessage-ID: <abc@example.org>\r\n"), std::string::npos);
    // Date is expected as the very first header. The searches above need a CRLF before the name,
    // which the first header does not have, so it is checked from the start of the text instead.
    EXPECT_TRUE(head.starts_with("Date: Sat, 20 Dec 2025 14:30:00 ")) << head;
    EXPECT_EQ(text.substr(head.size() + 2),
              "qzKorvane reports at 2025-12-20 14:30:00:\r\n\r\nthird\tline\r\n");
}

TEST(MailText, NoLineBreakForgesAHeaderOrABareLineEnd) {
    // The carriage return and the line feed in the subject become one blank each, hence two blanks
    // before "Bcc:". In the body a line feed splits the line, a carriage return at the end goes
    // away, and one in the middle becomes a blank: "x\ry" is sent as "x y".
    const std::string text = statusmailer::ComposeMail(
        Message("ops@example.org", "disk full\r\nBcc: victim@example.org", {"one\ntwo\r", "x\ry"}),
        {"k@example.org", {"ops@example.org"}, "id@example.org"});
    EXPECT_NE(text.find("Subject: disk full  Bcc: victim@example.org\r\n"), std::string::npos)
        << text;
    // The text of the subject may still contain "Bcc:", as long as it does not stand at the start
    // of a line, where a mail reader would take it for a header.
    EXPECT_EQ(text.find("\r\nBcc:"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\r\n\r\none\r\ntwo\r\nx y\r\n")) << text;
    // A value outside ASCII becomes an encoded word. The seven UTF-8 bytes here give twelve base64
    // characters, the last two of them padding.
    EXPECT_EQ(statusmailer::HeaderValue("D\xC3\xA9p\xC3\xB4t"), "=?UTF-8?B?RMOpcMO0dA==?=");
}

// A mail as Python's email package reads it (an independent reader): the
// decoded subject, To and body, the longest line and the number of defects.
struct Parsed {
    std::string subject, to, body;
    // Lengths are in bytes without the CRLF, because the script splits on it. The defects are
    // those the package reports for the mail, the subject and the To line, plus the number of line
    // feeds that have no carriage return before them.
    size_t longest = 0, longestHeader = 0, defects = 0;
};
// Writes the mail to a file in binary, lets a Python process parse it and reads the answers back
// in the order the script prints them: three texts, then three numbers. Changing that order on one
// side alone mixes up the fields.
Parsed ParsedByPython(const std::string& mail) {
    const fs::path dir = ScratchDir("parse");
    std::ofstream(dir / "mail.eml", std::ios::binary) << mail;
    // The texts are printed as hex because a decoded subject or body may hold line breaks or odd
    // bytes, and the reader below takes one line per text. Carriage returns are dropped from the
    // body, so the tests can compare it with plain "\n" line ends.
    const char* script =
        "import sys, email, email.policy\n"
        "raw = open(sys.argv[1], 'rb').read()\n"
        "m = email.message_from_bytes(raw, policy=email.policy.default)\n"
        "head, _, _ = raw.partition(b'\\r\\n\\r\\n')\n"
        "defects = len(m.defects) + sum(len(m[k].defects) for k in ('subject', 'to'))\n"
        "for v in (str(m['subject']), str(m['to']), m.get_content().replace('\\r', '')):\n"
        "    print(v.encode().hex())\n"
        "print(max(len(l) for l in raw.split(b'\\r\\n')))\n"
        "print(max(len(l) for l in head.split(b'\\r\\n')))\n"
        "print(defects + raw.count(b'\\n') - raw.count(b'\\r\\n'))\n";
    pid_t pid = livetest::Spawn({"/usr/bin/python3", "-c", script, (dir / "mail.eml").string()},
                                (dir / "out").string());
    // An EXPECT, since GoogleTest's ASSERT macros cannot be used in a function that returns a
    // value. If Python fails, the reading goes on and finds empty texts and zeros, and the
    // recorded failure with Python's output explains them.
    EXPECT_EQ(livetest::WaitFor(pid, 60), 0) << ReadText((dir / "out").string());
    std::istringstream out(ReadText((dir / "out").string()));
    // Turns one line of hex into bytes, two digits at a time: "c3a9" becomes the two bytes of é.
    // An empty line gives an empty text, so an empty subject still takes up its line and the
    // fields after it stay in step.
    auto text = [&] {
        std::string hex, bytes;
        std::getline(out, hex);
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
        return bytes;
    };
    Parsed p;
    p.subject = text();
    p.to = text();
    p.body = text();
    out >> p.longest >> p.longestHeader >> p.defects;
    fs::remove_all(dir);
    return p;
}

// Sends awkward subjects and bodies through ComposeMail and compares what an independent reader
// makes of them. This holds the composer to the result and leaves it free to choose how it folds
// and encodes.
TEST(MailText, WellFormedForAnyText) {
    // 400 numbered words and "end" make a subject of 3093 characters, several times the longest
    // line permitted, so it has to be folded. The closing "end" keeps a blank from being the last
    // character, and the numbers would show a word lost or doubled at a fold.
    const std::string words = [] {
        std::string t;
        for (int i = 0; i < 400; ++i) {
            t += "word" + std::to_string(i) + " ";
        }
        return t + "end";
    }();
    const std::string e = "\xC3\xA9";  // é in UTF-8
    // 600 two-byte characters with a blank after the first and then after every fiftieth, 1212
    // bytes in all. The stretches between blanks are 100 bytes long, so breaking at blanks is not
    // enough, and a break inside a character would spoil the text read back.
    std::string accents;
    for (int i = 0; i < 600; ++i) {
        accents += e + (i % 50 == 0 ? " " : "");
    }
    // Sixty addresses make a To line of 1428 characters, which has to be folded too. The same list
    // is joined by hand in `to`, as the reader should give it once the folds are undone.
    std::vector<std::string> many;
    std::string to;
    for (int i = 0; i < 60; ++i) {
        many.push_back("operator" + std::to_string(i) + "@example.org");
        to += (i == 0 ? "" : ", ") + many.back();
    }
    struct Case {
        const char* what;
        std::string subject, body;
        std::string subjectRead, bodyRead;  // what a reader gets; "" for the same
    };
    // The cases cover different ways to go wrong: no blank to fold at, text that imitates an
    // encoded word and must come back literally, bytes that are not UTF-8 and are read as Latin-1,
    // and a body line of 5006 bytes with an equals sign and a trailing blank that a transfer
    // encoding has to preserve.
    const Case cases[] = {
        {"plain", "Disk /data filling", "free 2%", "", ""},
        {"a long subject of words", words, "x", "", ""},
        {"a long subject without a blank", std::string(3000, 'a'), "x", "", ""},
        {"a long UTF-8 subject", accents, "x", "", ""},
        {"text that looks encoded", "=?UTF-8?B?Zm9v?= is not foo", "x", "", ""},
        {"Latin-1 subject and body", "D\xE9p\xF4t", "caf\xE9 ferm\xE9", "D" + e + "p\xC3\xB4t",
         "caf" + e + " ferm" + e},
        {"a body line of 5000 bytes", "long",
         std::string(2500, 'b') + e + " = " + std::string(2500, 'c') + " ", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The second body line shows that line breaks survive beside the awkward first line. The
        // sixty recipients are given in every case, so the folding of To is checked along with
        // each subject.
        const std::string mail = statusmailer::ComposeMail(
            Message("ops@example.org", c.subject, {c.body, "second line"}),
            {"k@example.org", many, "id@example.org"});
        const Parsed p = ParsedByPython(mail);
        EXPECT_EQ(p.subject, c.subjectRead.empty() ? c.subject : c.subjectRead);
        EXPECT_EQ(p.body, (c.bodyRead.empty() ? c.body : c.bodyRead) + "\nsecond line\n");
        EXPECT_EQ(p.to, to);
        // 998 bytes is the longest line the Internet message format allows and 78 the length it
        // recommends, both without the CRLF. The composer is held to the first for the whole mail
        // and to the stricter one for the headers.
        EXPECT_LE(p.longest, 998u);
        EXPECT_LE(p.longestHeader, 78u);
        EXPECT_EQ(p.defects, 0u);
    }
}

TEST(MailText, RecipientsAliasesAndAddresses) {
    // The alias name is stored in capitals, while the fields below write it "OnCall" and "oncall":
    // the lookup does not depend on case. A member of an alias may be a pager entry as well as a
    // mail address.
    const statusmailer::Aliases aliases{{"ONCALL", {"a@example.org", "page:Duty"}}};
    struct Case {
        std::string field;
        std::vector<std::string> expected;
    };
    // The results keep the order of the field, with an alias replaced by its members on the spot.
    // Blanks around a piece are cut off and empty pieces vanish, so a field of just commas and
    // blanks gives no recipients at all.
    const Case cases[] = {
        {"ops@example.org", {"ops@example.org"}},
        {" a@x.org , b@y.org ", {"a@x.org", "b@y.org"}},
        {"OnCall", {"a@example.org", "page:Duty"}},
        {"oncall,c@z.org", {"a@example.org", "page:Duty", "c@z.org"}},
        {"", {}},
        {" , ", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(statusmailer::ResolveRecipients(c.field, aliases), c.expected) << c.field;
    }
    // An address ends up in an SMTP command between angle brackets. One that brings its own
    // brackets, a blank or a line break would change the command or start a second one, so it has
    // to be refused before it gets there.
    for (const char* bad : {"", "a b@x.org", "a@x.org>\r\nRCPT TO:<b@y.org", "<a@x.org>"}) {
        EXPECT_FALSE(statusmailer::UsableAddress(bad)) << bad;
    }
    EXPECT_TRUE(statusmailer::UsableAddress("ops@example.org"));
}

// ---- the spool ----------------------------------------------------------

TEST(Spool, KeepsOrderSurvivesReopeningAndForgetsHalfWrittenFiles) {
    // Follows three messages through the spool: one delivered, one set aside, one left waiting.
    // The spool is then opened again on the same folder, so the second half checks what was kept
    // on disk and not what an object remembered.
    const fs::path dir = ScratchDir("spool");
    std::string error;
    {
        statusmailer::Spool spool((dir / "spool").string());
        ASSERT_TRUE(spool.Open(error)) << error;
        // The folder does not exist before Open, which creates it. Masking with `all` compares the
        // nine permission bits, and they must give group and others nothing, as the folder holds
        // the text of the notices.
        EXPECT_EQ(fs::status(dir / "spool").permissions() & fs::perms::all, fs::perms::owner_all);
        for (const char* text : {"first", "second", "third"}) {
            ASSERT_TRUE(spool.Add(std::string("id-") + text, text, error)) << error;
        }
        EXPECT_TRUE(spool.Taken("id-second"));
        EXPECT_FALSE(spool.Taken("id-fourth"));
        std::vector<std::string> pending = spool.Pending();
        ASSERT_EQ(pending.size(), 3u);
        EXPECT_EQ(ReadText(pending[0]), "first");
        // The flag tells the two endings apart: false for a message that is delivered and whose
        // file goes, true for one given up, whose file moves to failed/. That is why one file is
        // found in failed/ at the end.
        ASSERT_TRUE(spool.Finish(pending[0], false, error)) << error;
        ASSERT_TRUE(spool.Finish(pending[1], true, error)) << error;
    }
    // A crash in the middle of writing leaves a temporary file behind.
    std::ofstream(dir / "spool/.00000000000000000009.msg.tmp-1-2") << "half";
    // The first spool has gone out of scope by now, so this one starts as a restarted mailer
    // would, with a leftover temporary file in its folder.
    statusmailer::Spool again((dir / "spool").string());
    ASSERT_TRUE(again.Open(error)) << error;
    // Identifiers stay known after their messages have left the spool. The ring may still offer
    // those messages to a restarted mailer, and forgetting the ids would mean mailing them again.
    EXPECT_TRUE(again.Taken("id-first") && again.Taken("id-second") && again.Taken("id-third"));
    EXPECT_FALSE(fs::exists(dir / "spool/.00000000000000000009.msg.tmp-1-2"));
    ASSERT_TRUE(again.Add("id-fourth", "fourth", error));
    std::vector<std::string> pending = again.Pending();
    // Of the four messages "first" is removed and "second" set aside, so "third" and "fourth"
    // remain. The order holds across the reopening: the new message is placed behind the one
    // already waiting.
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(ReadText(pending[0]), "third");
    EXPECT_EQ(ReadText(pending[1]), "fourth");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "spool/failed"), {}), 1);
    fs::remove_all(dir);
}

TEST(Spool, JournalStaysBoundedAndKeepsTheNewest) {
    const fs::path dir = ScratchDir("journal");
    std::string error;
    // With keep at 16, total is 42, enough to pass twice the number kept and so force the journal
    // to be shortened while messages are being added.
    constexpr size_t keep = 16;
    const size_t total = 2 * keep + 10;
    {
        statusmailer::Spool spool(dir.string(), keep);
        ASSERT_TRUE(spool.Open(error));
        for (size_t i = 0; i < total; ++i) {
            ASSERT_TRUE(spool.Add("id" + std::to_string(i), "x", error)) << error;
        }
    }
    // Opening afresh makes the answers below come from the journal file. The newest sixteen, id26
    // to id41, must be known and id0 forgotten; nothing is claimed for those in between, since the
    // file may hold up to 32 lines before it is cut back.
    statusmailer::Spool again(dir.string(), keep);
    ASSERT_TRUE(again.Open(error));
    EXPECT_TRUE(again.Taken("id" + std::to_string(total - 1)));
    EXPECT_TRUE(again.Taken("id" + std::to_string(total - keep)));
    EXPECT_FALSE(again.Taken("id0"));
    std::ifstream journal(dir / "taken.journal");
    size_t lines = 0;
    for (std::string line; std::getline(journal, line);) {
        ++lines;
    }
    EXPECT_LE(lines, 2 * keep);
    fs::remove_all(dir);
}

// File operations with faults: writes to a file whose name holds `where`
// stop after `budget` bytes (a full disk), and the chosen operations on such
// files fail with `err` (a file system turned read-only).
struct FaultyOps : statusmailer::FileOps {
    // A part of the path that picks the files to be hit. While it is empty no file is hit, so
    // assigning a fresh FaultyOps{} turns every fault off again.
    std::string where;
    long budget = -1;  // bytes writes may still add; -1 for no limit
    // The error code for a write past the budget and for a failed truncate, rename or unlink. A
    // failed sync reports EIO whatever stands here.
    int err = ENOSPC;
    bool failSync = false, failRename = false, failUnlink = false, failTruncate = false;

    // Write, Fsync and Truncate receive a descriptor and no name, so the path is looked up through
    // /proc. readlink does not terminate its result, hence the string is built from the returned
    // length. When the lookup fails, the empty path matches no `where` and the real operation
    // runs.
    static std::string Target(int fd) {
        char link[64], path[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, path, sizeof path - 1);
        return n > 0 ? std::string(path, static_cast<size_t>(n)) : "";
    }
    bool Hit(const std::string& path) const {
        return !where.empty() && path.find(where) != std::string::npos;
    }
    // Imitates a disk that fills up: with a budget of 4, the first write of a longer text stores 4
    // bytes and returns 4, and the next returns -1 with errno set. The caller therefore has to
    // cope with a short write as well as with the error that follows it.
    ssize_t Write(int fd, const void* data, size_t size) override {
        if (budget < 0 || !Hit(Target(fd))) {
            return FileOps::Write(fd, data, size);
        }
        if (budget == 0) {
            errno = err;
            return -1;
        }
        const size_t n = std::min(size, static_cast<size_t>(budget));
        budget -= static_cast<long>(n);
        return FileOps::Write(fd, data, n);
    }
    int Fsync(int fd) override {
        // The comma expression sets errno and yields -1, as the system call would. The real
        // operation is not carried out in that case, and the same pattern serves the three
        // operations below.
        return failSync && Hit(Target(fd)) ? (errno = EIO, -1) : FileOps::Fsync(fd);
    }
    int Truncate(int fd, off_t size) override {
        return failTruncate && Hit(Target(fd)) ? (errno = err, -1) : FileOps::Truncate(fd, size);
    }
    int Rename(const std::string& from, const std::string& to, bool noReplace) override {
        // The source name decides, not the target, so ".msg.tmp" hits the step that moves a
        // finished temporary file to its final name.
        return failRename && Hit(from) ? (errno = err, -1) : FileOps::Rename(from, to, noReplace);
    }
    int Unlink(const std::string& path) override {
        return failUnlink && Hit(path) ? (errno = err, -1) : FileOps::Unlink(path);
    }
};

// The names in a folder (not failed/), with the journal's text.
std::string Listing(const fs::path& dir) {
    // A directory is read in no particular order, so the names go through a set. Otherwise two
    // listings of the same folder could differ and the before-and-after comparison would mean
    // nothing.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        names.insert(e.path().filename().string());
    }
    std::string text;
    for (const std::string& n : names) {
        // The journal's content is part of the listing, so a half-written entry left in it shows
        // up as a difference even though the set of files is the same.
        text += n + (n == "taken.journal" ? "=[" + ReadText((dir / n).string()) + "]" : "") + " ";
    }
    return text;
}

// Adding a message takes several steps: a temporary file, a journal line, a rename. The cases
// break it at different steps and require the folder to look exactly as before, so that a failed
// Add can simply be repeated later.
TEST(SpoolFaults, SpoolingAndJournallingCompleteOrLeaveNothing) {
    struct Case {
        const char* what;
        std::function<void(FaultyOps&)> fault;
        const char* cause;
    };
    // The first two cases differ in the file hit: 3 bytes of the message itself, or 4 bytes of its
    // journal line. The second cause breaks off after "4 of " because the full length depends on
    // how the line is written. In the rename case the journal line is already there and has to be
    // taken back.
    const Case cases[] = {
        {"disk full in the message", [](FaultyOps& f) { f.where = ".msg.tmp", f.budget = 3; },
         "No space left on device"},
        {"disk full in the journal, a short write first",
         [](FaultyOps& f) { f.where = "taken.journal", f.budget = 4; },
         "No space left on device (after 4 of "},
        {"journal cannot be synced",
         [](FaultyOps& f) { f.where = "taken.journal", f.failSync = true; }, "Input/output error"},
        {"message cannot be renamed into place",
         [](FaultyOps& f) { f.where = ".msg.tmp", f.failRename = true, f.err = EROFS; },
         "Read-only file system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = ScratchDir("faults");
        // Declared before the spool, which goes on using this very object: the faults set after
        // construction take effect. It therefore has to outlive the spool.
        FaultyOps ops;
        std::string error;
        statusmailer::Spool spool(dir.string(), statusmailer::Spool::kJournalKeep, ops);
        ASSERT_TRUE(spool.Open(error)) << error;
        ASSERT_TRUE(spool.Add("id-before", "before", error)) << error;
        const std::string before = Listing(dir);
        // The fault is switched on after one message has been spooled normally, so the failed Add
        // has something to damage: an existing file and a journal with a line in it.
        c.fault(ops);
        EXPECT_FALSE(spool.Add("id-new", "the new message", error));
        EXPECT_NE(error.find(c.cause), std::string::npos) << error;
        // The id must not count as taken. If it did, the mailer would skip the message when the
        // ring offers it again, and it would be lost.
        EXPECT_FALSE(spool.Taken("id-new"));
        EXPECT_EQ(Listing(dir), before);  // no file, no temporary, journal as it was
        // The disk "recovers" under the same spool object, which must then accept the very id that
        // failed before, without being opened again.
        ops = FaultyOps{};
        ASSERT_TRUE(spool.Add("id-new", "the new message", error)) << error;
        // A second spool on the same folder reads the disk afresh, which proves that the retried
        // message is in the journal and in its file, not just in the first object's memory.
        statusmailer::Spool again(dir.string());
        ASSERT_TRUE(again.Open(error));
        EXPECT_TRUE(again.Taken("id-new"));
        std::vector<std::string> pending = again.Pending();
        ASSERT_EQ(pending.size(), 2u);
        EXPECT_EQ(ReadText(pending[1]), "the new message");
        fs::remove_all(dir);
    }
}

TEST(SpoolFaults, ALineCutShortIsIgnoredAndTheNextStartsAfreshAndACommitIsCompleted) {
    // The torn end of the journal is dealt with in two ways: normally it is cut off, and where
    // truncating fails the spool must still open and work around it.
    for (bool canCut : {true, false}) {
        SCOPED_TRACE(canCut ? "the cut-short line is cut off" : "the journal cannot be cut");
        const fs::path dir = ScratchDir("torn");
        // A journal line holds a mark, the id and the number of the message's file, so "T id-b 2"
        // belongs to the file numbered 2. The third line breaks off before its number and line
        // end, as a crash in the middle of a write would leave it.
        std::ofstream(dir / "taken.journal") << "T id-a 1\nT id-b 2\nT id-c";
        // Journalled before a crash, not yet renamed: completed at the start.
        std::ofstream(dir / ".00000000000000000002.msg.tmp") << "b";
        // Never journalled: dropped (the ring still offers it).
        std::ofstream(dir / ".00000000000000000003.msg.tmp") << "c";
        FaultyOps ops;
        if (!canCut) {
            ops.where = "taken.journal", ops.failTruncate = true;
        }
        std::string error;
        {
            statusmailer::Spool spool(dir.string(), statusmailer::Spool::kJournalKeep, ops);
            ASSERT_TRUE(spool.Open(error));
            // id-a has a complete line but no file under number 1, which is how a message looks
            // once it is finished: its id is known and nothing is pending for it.
            EXPECT_TRUE(spool.Taken("id-a") && spool.Taken("id-b"));
            EXPECT_FALSE(spool.Taken("id-c"));
            EXPECT_FALSE(fs::exists(dir / ".00000000000000000003.msg.tmp"));
            // File 2 has received its final name because its line is in the journal, and it is the
            // single one pending. The complete line is what commits a message, not the presence of
            // a temporary file.
            ASSERT_EQ(spool.Pending(),
                      std::vector<std::string>{(dir / "00000000000000000002.msg").string()});
            // The new line must not be glued to the torn one. "T id-c" followed directly by "T
            // id-d …" would read as one broken line and lose id-d, which the reopened spool below
            // would show.
            ASSERT_TRUE(spool.Add("id-d", "d", error)) << error;
        }
        statusmailer::Spool again(dir.string());
        ASSERT_TRUE(again.Open(error));
        EXPECT_TRUE(again.Taken("id-d"));
        EXPECT_FALSE(again.Taken("id-c"));
        // The two are the message completed at the start and the one just added; id-c is left for
        // the ring to offer again.
        EXPECT_EQ(again.Pending().size(), 2u);
        fs::remove_all(dir);
    }
}

TEST(SpoolFaults, ADeliveredMessageThatCannotBeRemovedIsNeverPendingAgain) {
    const fs::path dir = ScratchDir("readonly");
    std::string error;
    FaultyOps ops;
    {
        statusmailer::Spool spool(dir.string(), statusmailer::Spool::kJournalKeep, ops);
        ASSERT_TRUE(spool.Open(error));
        ASSERT_TRUE(spool.Add("id-1", "one", error));
        ASSERT_TRUE(spool.Add("id-2", "two", error));
        // The path is kept in a variable because, after Finish, Pending no longer lists this
        // message, although its file is still there.
        const std::string first = spool.Pending()[0];
        // Record notes that one recipient is done with a message, delivered for false and refused
        // for true. The second address holds a blank and a percent sign, characters that could
        // upset a journal line divided by blanks.
        ASSERT_TRUE(spool.Record(first, "a@example.org", false, error)) << error;
        ASSERT_TRUE(spool.Record(first, "b c%@example.org", true, error)) << error;
        // ".msg" matches the message files but not taken.journal, so removing and renaming
        // messages fails while the journal can still be written. With unlink and rename both
        // failing, there is no way to get the delivered file out of the folder.
        ops.where = ".msg", ops.failUnlink = true, ops.failRename = true, ops.err = EROFS;
        EXPECT_FALSE(spool.Finish(first, false, error));
        EXPECT_NE(error.find("cannot remove " + first + ": Read-only file system"),
                  std::string::npos)
            << error;
        // The spool keeps the message as unfinished instead of pending. Were it pending again, the
        // next round would deliver it a second time; were it dropped entirely, its file would stay
        // in the folder for good.
        EXPECT_TRUE(spool.Unfinished());
        EXPECT_EQ(spool.Pending().size(), 1u);
        EXPECT_FALSE(spool.RetryFinishing(error));
        // The recipients recorded above belong to the first message. The one now at the head of
        // the list has none, so the records are kept per message.
        const statusmailer::Spool::Done done = spool.DoneWith(spool.Pending()[0]);
        EXPECT_TRUE(done.delivered.empty() && done.refused.empty());
    }
    {
        // A restart on the same spool: still not pending, still unfinished.
        statusmailer::Spool spool(dir.string(), statusmailer::Spool::kJournalKeep, ops);
        // The faults are still on, as `ops` lives outside the blocks. Open must succeed even
        // though the leftover file cannot be removed at this point.
        ASSERT_TRUE(spool.Open(error));
        EXPECT_TRUE(spool.Unfinished());
        ASSERT_EQ(spool.Pending().size(), 1u);
        EXPECT_EQ(ReadText(spool.Pending()[0]), "two");
        // Renaming still fails, which shows that finishing a delivered message takes no more than
        // the unlink.
        ops.failUnlink = false;
        EXPECT_TRUE(spool.RetryFinishing(error)) << error;
        EXPECT_FALSE(spool.Unfinished());
        EXPECT_FALSE(fs::exists(dir / "00000000000000000001.msg"));
    }
    // Recipients done with a message survive a restart, whatever their text.
    ops = FaultyOps{};
    statusmailer::Spool spool(dir.string(), statusmailer::Spool::kJournalKeep, ops);
    ASSERT_TRUE(spool.Open(error));
    const std::string second = spool.Pending().at(0);
    ASSERT_TRUE(spool.Record(second, "b c%@example.org", true, error));
    statusmailer::Spool again(dir.string());
    ASSERT_TRUE(again.Open(error));
    // Comparing the whole set shows that the address comes back from the journal unchanged, as one
    // entry and not cut at its blank.
    EXPECT_EQ(again.DoneWith(second).refused, std::set<std::string>{"b c%@example.org"});
    fs::remove_all(dir);
}

TEST(SpoolFaults, FailedNeverOverwritesAMessageSetAsideBefore) {
    const fs::path dir = ScratchDir("failed");
    fs::create_directories(dir / "failed");
    // A file from an earlier run sits in failed/ before the spool is opened, while the spool
    // itself is empty, so the numbering cannot go by the waiting messages alone.
    std::ofstream(dir / "failed/00000000000000000007.msg") << "set aside by an earlier run";
    std::string error;
    statusmailer::Spool spool(dir.string());
    ASSERT_TRUE(spool.Open(error));
    ASSERT_TRUE(spool.Add("id-1", "one", error));
    ASSERT_TRUE(spool.Add("id-2", "two", error));
    // Another name taken meanwhile, where the next set-aside would go.
    std::ofstream(dir / "failed/00000000000000000010.msg") << "placed meanwhile";
    for (const std::string& path : spool.Pending()) {
        ASSERT_TRUE(spool.Finish(path, true, error)) << error;
    }
    std::map<std::string, std::string> failed;
    for (const auto& e : fs::directory_iterator(dir / "failed")) {
        failed[e.path().filename().string()] = ReadText(e.path().string());
    }
    // Two files placed by the test and two set aside by the spool. With fewer, one would have
    // replaced another; the two checks below make sure that those placed here kept their text.
    EXPECT_EQ(failed.size(), 4u);
    EXPECT_EQ(failed["00000000000000000007.msg"], "set aside by an earlier run");
    EXPECT_EQ(failed["00000000000000000010.msg"], "placed meanwhile");
    // The spool chooses the names for what it sets aside, so the two messages are looked up by
    // their text. A set counts a text as 0 or 1, so a sum of 2 means both are there, not one of
    // them twice.
    std::set<std::string> texts;
    for (const auto& [name, text] : failed) {
        texts.insert(text);
    }
    EXPECT_EQ(texts.count("one") + texts.count("two"), 2u);
    fs::remove_all(dir);
}

// ---- the credentials file -----------------------------------------------

TEST(Credentials, OnlyAFileOfItsOwnerAloneIsRead) {
    const fs::path dir = ScratchDir("credentials");
    const std::string path = (dir / "smtp.secret").string();
    // The user name is on the first line and the password on the second. The first ends in CRLF
    // and must be read without the carriage return, while the blanks inside the password belong to
    // it.
    std::ofstream(path) << "mailer\r\nhunter2 pass word\n";
    struct Case {
        mode_t mode;
        bool accepted;
    };
    // One permission bit for group or others is enough to refuse the file, even write without read
    // as in 0620. A failing check prints the mode in decimal: 0640 appears as 416.
    for (const Case& c : {Case{0600, true}, Case{0400, true}, Case{0640, false}, Case{0604, false},
                          Case{0620, false}, Case{0644, false}}) {
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        statusmailer::Credentials credentials;
        std::string error;
        EXPECT_EQ(statusmailer::ReadCredentials(path, credentials, error), c.accepted) << c.mode;
        if (c.accepted) {
            EXPECT_EQ(credentials.user, "mailer");
            EXPECT_EQ(credentials.password, "hunter2 pass word");
        } else {
            EXPECT_NE(error.find("readable by its owner only (chmod 600)"), std::string::npos)
                << error;
            // The error text goes to a log, so it must not quote what the file holds.
            EXPECT_EQ(error.find("hunter2"), std::string::npos);
        }
    }
    statusmailer::Credentials credentials;
    std::string error;
    EXPECT_FALSE(statusmailer::ReadCredentials((dir / "missing").string(), credentials, error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    fs::create_symlink(path, dir / "link");
    EXPECT_FALSE(statusmailer::ReadCredentials((dir / "link").string(), credentials, error));
    fs::remove_all(dir);
}

// ---- the program between a ring and an SMTP server -----------------------

constexpr long kStatusRing = 1040;  // STATUS_RING of the demonstration
// With the two numbers below this makes up the logo that the tests stamp on the messages they put
// on a ring.
constexpr unsigned char kStatusType = 150;
constexpr unsigned char kModKorvane = 2;
constexpr unsigned char kInstDemo = 73;

// One message as the SMTP server saved it.
struct Received {
    // The mail exactly as saved, with its CRLF line ends; the expected bodies in the tests are
    // written with "\r\n" for that reason.
    std::string data;
    std::string facts;  // the envelope, as JSON
    std::string Header(const std::string& name) const { return inbox::Header(data, name); }
    // Needs a mail with a blank line after its headers, as the body is taken from just behind it.
    std::string Body() const { return data.substr(data.find("\r\n\r\n") + 4); }
};

// Runs the real mailer between a ring this process owns and a real SMTP server, with folders of
// its own. Tests put messages on the ring and poll the inbox, the logs and the spool. The order of
// calls matters: StartServer or FreePort sets port_, WriteModuleFile writes it into the mailer's
// file, and StartMailer comes after that.
class MailerTest : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = ScratchDir("live");
        fs::create_directories(dir_ / "log");
        fs::copy(fs::path(std::getenv("KV_SOURCE_DIR")) / "demo/params", dir_ / "params");
        // Gives the module name that the mailer's own file refers to its number. The 8 turns up
        // again in the name of the daily log, kv-statusmailer8.
        std::ofstream(dir_ / "params/earthworm.d", std::ios::app)
            << " Module   MOD_STATUSMAILER  8\n";
        const std::string bin = std::getenv("KV_BINARY_DIR");
        // Programs are started by their bare names, so the build folders are put in front of the
        // existing search path.
        setenv(
            "PATH",
            (bin + "/tools/statusmailer:" + bin + "/tools/vocaro-testserver:" + std::getenv("PATH"))
                .c_str(),
            1);
        // The settings from here on are inherited by the programs started later. They are in place
        // before the ring is created, so that this process and the mailer mean the same ring, and
        // the process id keeps it apart from other runs.
        setenv("KV_RING_NAMESPACE", ("mailer" + std::to_string(getpid())).c_str(), 1);
        setenv("KV_RING_FORMAT", "own", 1);
        setenv("EW_PARAMS", (dir_ / "params").c_str(), 1);
        setenv("EW_LOG", (dir_ / "log").c_str(), 1);
        setenv("EW_INSTALLATION", "INST_DEMO", 1);
        // The test owns the ring, so it and the messages on it outlive a mailer that is stopped
        // and started again.
        ASSERT_EQ(tport_create(&ring_, 64 * 1024, kStatusRing), 0) << tport_error();
    }

    // Runs after a test that broke off early as well, so the process ids may still be -1 here. The
    // programs are stopped before the ring and the folder they use are taken away.
    void TearDown() override {
        ReleasePort();
        livetest::Stop(mailer_);
        livetest::Stop(server_);
        livetest::Stop(pager_);
        tport_destroy(&ring_);
        fs::remove_all(dir_);
    }

    // The SMTP server; on the given port, or a free one it reports.
    void StartServer(std::vector<std::string> options = {}) {
        // The port is already set when FreePort has reserved one or a server ran before. The new
        // server then has to use the same one, because the mailer's file names it.
        if (port_ != 0) {
            options.insert(options.end(), {"--port", std::to_string(port_)});
        }
        const std::string out = (dir_ / "smtp.out").string();
        // The port is read from this output once it says "listening", so text left by an earlier
        // server would be taken for the new one's answer.
        fs::remove(out);
        port_ = inbox::StartServer(dir_ / "inbox", out, options, server_);
        ASSERT_GT(server_, 0);
        ASSERT_GT(port_, 0) << ReadText(out);
        ReleasePort();  // the server holds it now
    }

    // A port for a server that starts later, held meanwhile by a socket that
    // is bound but does not listen: connections to it are refused, and no
    // other program is given it. The server binds it beside that socket
    // (both share it by SO_REUSEPORT) and then the test lets it go.
    int FreePort() {
        // Close-on-exec keeps the programs started meanwhile from inheriting the socket; with a
        // copy of it they would go on holding the port after ReleasePort.
        held_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        // The port stays 0 in the zeroed address, which asks the kernel to choose one; getsockname
        // then tells which. SO_REUSEPORT has to be set before bind for the server to be able to
        // bind beside this socket.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (held_ < 0 || setsockopt(held_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0 ||
            bind(held_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(held_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            // The function returns a value, so the failure is recorded without ASSERT and 0 stands
            // for no port. A socket that was opened is still closed by ReleasePort in TearDown.
            ADD_FAILURE() << "no port to hold: " << std::strerror(errno);
            return 0;
        }
        return ntohs(address.sin_port);
    }

    // May be called at any time and more than once, since held_ goes back to -1 after the close;
    // both StartServer and TearDown rely on that.
    void ReleasePort() {
        if (held_ >= 0) {
            close(held_);
            held_ = -1;
        }
    }

    void WriteModuleFile(const std::vector<std::string>& more = {}) {
        std::ofstream out(dir_ / "params/statusmailer.d", std::ios::trunc);
        out << "MyModuleId MOD_STATUSMAILER\nRingName STATUS_RING\nHeartBeatInt 2\n"
            << "SpoolDir mailspool\nSender korvane@demo.example.org\n"
            << "SmtpUrl smtp://127.0.0.1:" << port_ << "\nRetryFirst 0.5\nRetryMost 2\n";
        for (const std::string& line : more) {
            out << line << "\n";
        }
    }

    void StartMailer() {
        mailer_ =
            livetest::Spawn({"kv-statusmailer", "statusmailer.d"}, (dir_ / "mailer.out").string());
        ASSERT_GT(mailer_, 0);
        // The output of all runs goes on in one file, so a restart has to wait for one more
        // announcement than before: the second start waits until "reading STATUS_RING" appears
        // twice. Waiting for it once would be satisfied by the first run's line.
        ++starts_;
        ASSERT_TRUE(Until(30, [&] { return MailerSaid("reading STATUS_RING", starts_); }))
            << MailerLog();
    }
    // What the mailer logged (all its runs of the test).
    std::string MailerLog() { return ReadText((dir_ / "mailer.out").string()); }
    // True when the text occurs at least that many times, counted without overlaps. The text must
    // not be empty, as the search moves on by its length.
    bool MailerSaid(const std::string& text, size_t times = 1) {
        const std::string out = MailerLog();
        size_t n = 0;
        for (size_t at = 0; (at = out.find(text, at)) != std::string::npos; at += text.size()) {
            ++n;
        }
        return n >= times;
    }

    // The message is on the ring when this returns, whether or not a mailer is running; what
    // becomes of it has to be polled for.
    void Put(const StatusMessage& m) {
        const MSG_LOGO logo{kStatusType, kModKorvane, kInstDemo};
        const std::string text = m.Encode();
        ASSERT_EQ(tport_putmsg(&ring_, &logo, static_cast<long>(text.size()), text.data()), PUT_OK);
    }

    // The messages come in the order of their numbered names, which is the order the server
    // accepted them in. A mail whose envelope file does not appear within ten seconds is left out,
    // so what the callers count are complete pairs.
    std::vector<Received> Inbox() {
        std::vector<Received> mail;
        const std::set<fs::path> names = inbox::Messages(dir_ / "inbox");
        for (const fs::path& p : names) {
            fs::path facts = p;
            facts.replace_extension(".json");
            if (Until(10, [&] { return fs::exists(facts); })) {
                mail.push_back({ReadText(p.string()), ReadText(facts.string())});
            }
        }
        return mail;
    }
    // The state the mailer keeps for Korvane, read as Korvane reads it; its
    // text in `text` (empty when there is none yet).
    std::optional<korvane::metrics::MailState> State(std::string* text = nullptr) {
        // The mailer writes this file while the test reads it, so a missing or unreadable state is
        // no failure: the caller gets nothing and asks again. In that case `text` is left as it
        // was.
        std::string content;
        korvane::metrics::MailState state;
        std::string error;
        if (!korvane::ReadWholeFile((dir_ / "log/mailspool/state").string(), content) ||
            !korvane::metrics::ParseMailState(content, state, error)) {
            return std::nullopt;
        }
        if (text != nullptr) {
            *text = content;
        }
        return state;
    }
    // The mailer's daily logs in EW_LOG.
    std::vector<fs::path> DailyLogs() {
        std::vector<fs::path> logs;
        for (const auto& e : fs::directory_iterator(dir_ / "log")) {
            // The spool lies in the same folder but its name, mailspool, does not match. The date
            // is part of a log's name, so there can be more than one, and they come in no fixed
            // order.
            if (e.path().filename().string().starts_with("kv-statusmailer")) {
                logs.push_back(e.path());
            }
        }
        return logs;
    }
    std::string DailyLogText() {
        std::string text;
        for (const fs::path& p : DailyLogs()) {
            text += ReadText(p.string());
        }
        return text;
    }
    // Counts the messages in the spool folder itself, not those in failed/. Temporary files end in
    // .tmp and are left out. The folder must exist, since the iterator throws otherwise, so this
    // is for use once the mailer runs.
    size_t Spooled() {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(dir_ / "log/mailspool")) {
            n += e.path().extension() == ".msg" ? 1 : 0;
        }
        return n;
    }

    fs::path dir_;
    SHM_INFO ring_{};
    // 0 until FreePort or StartServer sets it, then kept, so a server started later listens where
    // the mailer expects it.
    int port_ = 0;
    int held_ = -1;  // the socket that holds port_ until the server has it
    pid_t server_ = -1;
    pid_t mailer_ = -1;
    pid_t pager_ = -1;
    size_t starts_ = 0;  // of the mailer, whose output goes on in one file
};

TEST_F(MailerTest, MessagesArriveWithTheirHeadersAndBodyOverStartTls) {
    // The server demands both TLS and a login, so a mail that arrives at all has passed both; the
    // envelope facts checked below confirm it. It is started first because the module file needs
    // its port.
    StartServer({"--tls-dir", dir_.string(), "--require-tls", "--login", "mailer:hunter2 x"});
    const fs::path secret = dir_ / "smtp.secret";
    std::ofstream(secret) << "mailer\nhunter2 x\n";
    // The mailer refuses a credentials file that group or others may use, so the mode is set
    // explicitly instead of being left to the umask.
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    WriteModuleFile({"UseTls Try", "CaFile " + (dir_ / "cert.pem").string(),
                     "CredentialsFile " + secret.string(),
                     "Alias oncall duty@example.org ops@example.org"});
    StartMailer();
    Put(Message("ops@example.org", "Attempting restart of kv-module pick_ew.d",
                {"qzKorvane reports at 2025-12-20 14:30:00:",
                 "Sending restart command for kv-module pick_ew.d",
                 "Input file unchanged - created 2025-12-20 09:00:00"}));
    // The alias is defined as "oncall" and used as "OnCall". It has two members, so this message
    // makes two mails and the inbox holds three with the one before.
    Put(Message("OnCall", "Second", {"one line"}));
    // One transaction per recipient: the alias's members get one mail each.
    std::vector<Received> mail;
    ASSERT_TRUE(Until(60, [&] { return (mail = Inbox()).size() == 3; })) << MailerLog();

    EXPECT_EQ(mail[0].Header("From"), "korvane@demo.example.org");
    EXPECT_EQ(mail[0].Header("To"), "ops@example.org");
    // The installation (EW_INSTALLATION) leads the subject of every mail.
    EXPECT_EQ(mail[0].Header("Subject"), "[INST_DEMO] Attempting restart of kv-module pick_ew.d");
    EXPECT_TRUE(mail[0].Header("Date").starts_with("Sat, 20 Dec 2025 14:30:00 "));
    EXPECT_TRUE(mail[0].Header("Message-ID").ends_with("@demo.example.org>"));
    EXPECT_EQ(mail[0].Body(),
              "qzKorvane reports at 2025-12-20 14:30:00:\r\n"
              "Sending restart command for kv-module pick_ew.d\r\n"
              "Input file unchanged - created 2025-12-20 09:00:00\r\n");
    EXPECT_NE(mail[0].facts.find("\"mail_from\": \"korvane@demo.example.org\""), std::string::npos)
        << mail[0].facts;
    EXPECT_NE(mail[0].facts.find("\"tls\": true"), std::string::npos) << mail[0].facts;
    EXPECT_NE(mail[0].facts.find("\"login\": \"mailer\""), std::string::npos) << mail[0].facts;
    EXPECT_FALSE(MailerSaid("hunter2"));
    // The envelope names one recipient per mail, in the order of the alias, while the To header
    // names both. The Message-ID is the same in the two, so they remain copies of one message.
    for (size_t i : {1u, 2u}) {
        EXPECT_NE(mail[i].facts.find(i == 1 ? "\"rcpt_tos\": [\"duty@example.org\"]"
                                            : "\"rcpt_tos\": [\"ops@example.org\"]"),
                  std::string::npos)
            << mail[i].facts;
        EXPECT_EQ(mail[i].Header("To"), "duty@example.org, ops@example.org");
        EXPECT_EQ(mail[i].Header("Subject"), "[INST_DEMO] Second");
        EXPECT_EQ(mail[i].Header("Message-ID"), mail[1].Header("Message-ID"));
    }
    // The file leaves the spool after the server has accepted the mail, so an inbox that is
    // complete does not yet mean an empty spool.
    EXPECT_TRUE(Until(10, [&] { return Spooled() == 0; }));
    std::printf("%s", mail[0].data.c_str());  // for whoever reads the test's output
}

TEST_F(MailerTest, TlsDemandedButNotOfferedKeepsTheMessage) {
    // Started without a certificate folder, the server has no TLS to offer, while the mailer's
    // file demands it.
    StartServer();
    WriteModuleFile({"UseTls All"});
    StartMailer();
    Put(Message("ops@example.org", "Kept", {"body"}));
    // Waiting for the second report shows that the mailer tries again and does not give the
    // message up. It must stay in the spool and not go out unencrypted.
    ASSERT_TRUE(Until(30, [&] { return MailerSaid("delivery of ", 2); })) << MailerLog();
    EXPECT_TRUE(Inbox().empty());
    EXPECT_EQ(Spooled(), 1u);
}

TEST_F(MailerTest, WithTheServerDownMessagesWaitAcrossARestartAndArriveOnce) {
    // Nothing listens on the port, but it is reserved, so connections are refused until the server
    // is started on it further down.
    port_ = FreePort();
    WriteModuleFile({"SubjectPrefix"});  // no prefix: the subjects as Korvane wrote them
    StartMailer();
    Put(Message("ops@example.org", "one", {"1"}));
    Put(Message("ops@example.org", "two", {"2"}));
    // Both conditions are needed before the stop: the messages must be in the spool, and delivery
    // must have been tried and put off.
    ASSERT_TRUE(Until(30, [&] { return Spooled() == 2 && MailerSaid("next try in", 2); }))
        << MailerLog();
    ASSERT_EQ(livetest::Stop(mailer_), 0);

    // The ring still holds both; the restarted mailer must not take them again.
    StartMailer();
    EXPECT_TRUE(MailerSaid("2 waiting"));
    Put(Message("ops@example.org", "three", {"3"}));
    // Three, not five: the two still on the ring were recognised by the journal and not spooled
    // again.
    ASSERT_TRUE(Until(30, [&] { return Spooled() == 3; }));
    StartServer();
    std::vector<Received> mail;
    // The count is taken as "at least 3" so that a duplicate does not make the wait time out; the
    // exact number is checked once the closing message is in.
    ASSERT_TRUE(Until(60, [&] { return (mail = Inbox()).size() >= 3 && Spooled() == 0; }))
        << MailerLog();
    // A later message marks the end: anything taken twice would come before it.
    Put(Message("ops@example.org", "four", {"4"}));
    ASSERT_TRUE(Until(60, [&] { return Inbox().back().Header("Subject") == "four"; }));
    mail = Inbox();
    ASSERT_EQ(mail.size(), 4u);
    EXPECT_EQ(mail[0].Header("Subject"), "one");
    EXPECT_EQ(mail[1].Header("Subject"), "two");
    EXPECT_EQ(mail[2].Header("Subject"), "three");
}

TEST_F(MailerTest, ARecipientRefusedForGoodLosesTheMessageAloneAndIsNamed) {
    StartServer();
    WriteModuleFile();
    StartMailer();
    // One recipient is refused for good and the other accepted, within one message. The refusal
    // must not cost the other recipient the mail, nor hold up the message that follows.
    Put(Message("nobody@example.org, duty@example.org", "refused for one", {"x"}));
    Put(Message("ops@example.org", "accepted", {"y"}));
    std::vector<Received> mail;
    ASSERT_TRUE(Until(60, [&] { return (mail = Inbox()).size() == 2 && Spooled() == 0; }))
        << MailerLog();
    EXPECT_EQ(mail[0].Header("Subject"), "[INST_DEMO] refused for one");
    EXPECT_NE(mail[0].facts.find("[\"duty@example.org\"]"), std::string::npos) << mail[0].facts;
    EXPECT_EQ(mail[1].Header("Subject"), "[INST_DEMO] accepted");
    // The message is set aside although one recipient got it, because it failed for the other; the
    // log line checked below says for whom.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "log/mailspool/failed"), {}), 1);
    EXPECT_TRUE(MailerSaid("to nobody@example.org (") && MailerSaid("(server answered 550)"))
        << MailerLog();
    EXPECT_TRUE(MailerSaid("/failed for nobody@example.org"));
}

TEST_F(MailerTest, AMessageRefusedForTheTimeBeingHoldsBackOnlyItsRecipientsLaterMessages) {
    const fs::path greylist = dir_ / "greylist";
    // The file is a switch: while it exists the server puts the greylisted recipient off with a
    // temporary 451 answer, and removing it later ends that without a restart of the server.
    std::ofstream(greylist) << "on";
    StartServer({"--greylist", greylist.string()});
    WriteModuleFile({"RetryFirst 0.3", "RetryMost 1", "SubjectPrefix"});
    StartMailer();
    Put(Message("later@example.org", "first for later", {"1"}));
    Put(Message("ops@example.org", "for ops", {"2"}));
    // This message has one free and one held-back recipient. duty gets it at once, while later's
    // copy must wait behind the first message for the same address, or the two would arrive in the
    // wrong order.
    Put(Message("later@example.org, duty@example.org", "second for later", {"3"}));
    std::vector<Received> mail;
    // Everything else goes on while the first waits on its own pause.
    ASSERT_TRUE(Until(60, [&] { return (mail = Inbox()).size() == 2; })) << MailerLog();
    EXPECT_EQ(mail[0].Header("Subject"), "for ops");
    EXPECT_EQ(mail[1].Header("Subject"), "second for later");
    EXPECT_NE(mail[1].facts.find("[\"duty@example.org\"]"), std::string::npos);
    // Three refusals show that the first message is really being retried. The inbox must still
    // hold two mails after them, so the held-back copy has not slipped past.
    ASSERT_TRUE(Until(30, [&] { return MailerSaid("(server answered 451)", 3); })) << MailerLog();
    EXPECT_EQ(Inbox().size(), 2u);
    // Once accepted, the greylisted recipient gets its messages in order.
    fs::remove(greylist);
    ASSERT_TRUE(Until(60, [&] { return (mail = Inbox()).size() == 4 && Spooled() == 0; }))
        << MailerLog();
    EXPECT_EQ(mail[2].Header("Subject"), "first for later");
    EXPECT_EQ(mail[3].Header("Subject"), "second for later");
    EXPECT_NE(mail[3].facts.find("[\"later@example.org\"]"), std::string::npos);
    // A temporary refusal, however often repeated here, does not count as failure, so nothing is
    // set aside.
    EXPECT_TRUE(fs::is_empty(dir_ / "log/mailspool/failed"));
}

// The mailer in a mount namespace of its own, where the log folder is a bind
// mount that the test turns read-only: nothing outside it is touched.
TEST_F(MailerTest, ASpoolTurnedReadOnlyAfterADeliveryIsDeliveredOnce) {
    // Tries the same namespace options with a command that does nothing. Where the system does not
    // permit them the test is skipped, since that says nothing about the mailer.
    if (livetest::WaitFor(livetest::Spawn({"unshare", "-rm", "true"}, "/dev/null"), 30) != 0) {
        GTEST_SKIP() << "no private mount namespace here";
    }
    // With no server listening, the first message is sure to be in the spool, undelivered, when
    // the folder turns read-only. The delivery then succeeds at a time when the file can no longer
    // be removed.
    port_ = FreePort();
    WriteModuleFile({"SubjectPrefix"});  // the subjects as written
    const std::string log = (dir_ / "log").string();
    // The folder is mounted onto itself, because a mount of its own can be made read-only
    // separately. `$0` is the folder, given as the argument after the script. Both unshare and the
    // shell replace themselves by exec, so mailer_ is the mailer's own process id, which nsenter
    // and TearDown need.
    mailer_ =
        livetest::Spawn({"unshare", "-rm", "--propagation", "private", "sh", "-c",
                         "mount --bind \"$0\" \"$0\" && exec kv-statusmailer statusmailer.d", log},
                        (dir_ / "mailer.out").string());
    ASSERT_GT(mailer_, 0);
    ASSERT_TRUE(Until(30, [&] { return MailerSaid("reading STATUS_RING"); })) << MailerLog();
    // Enters the mailer's user and mount namespaces to change the mount there. The test's own view
    // of the folder stays writable, and it can still read the spool and the logs. True when the
    // command succeeded.
    auto remount = [&](const char* how) {
        pid_t p = livetest::Spawn(
            {"nsenter", "-t", std::to_string(mailer_), "-U", "-m", "--preserve-credentials",
             "mount", "-o", std::string("remount,bind,") + how, log},
            (dir_ / "nsenter.out").string());
        return livetest::WaitFor(p, 30) == 0;
    };
    Put(Message("ops@example.org", "once", {"1"}));
    ASSERT_TRUE(Until(30, [&] { return Spooled() == 1 && MailerSaid("next try in"); }));
    ASSERT_TRUE(remount("ro")) << ReadText((dir_ / "nsenter.out").string());
    StartServer();
    ASSERT_TRUE(Until(60, [&] { return MailerSaid("Read-only file system"); })) << MailerLog();
    Put(Message("ops@example.org", "waits on the ring", {"2"}));
    // The SMTP server's mails over 30 s: the message once, nothing else.
    EXPECT_FALSE(Until(30, [&] { return Inbox().size() > 1; }));
    std::vector<Received> mail = Inbox();
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_EQ(mail[0].Header("Subject"), "once");
    const std::string said = MailerLog();
    // Present once and not twice: the mailer goes on trying to remove the file, but does not fill
    // its log with the same complaint.
    EXPECT_TRUE(MailerSaid("cannot remove ")) << said;
    EXPECT_FALSE(MailerSaid("cannot remove ", 2)) << said;
    EXPECT_TRUE(MailerSaid("taking no new messages")) << said;
    // The one file is that of the delivered message. The second message has not been taken off the
    // ring, as it could not be written down.
    EXPECT_EQ(Spooled(), 1u);

    // Writable again: the file goes, and the message that waited comes.
    ASSERT_TRUE(remount("rw"));
    ASSERT_TRUE(Until(60, [&] { return Inbox().size() == 2 && Spooled() == 0; })) << MailerLog();
    EXPECT_EQ(Inbox()[1].Header("Subject"), "waits on the ring");
    EXPECT_TRUE(MailerSaid("taking new messages"));
    std::printf("%s", MailerLog().c_str());  // what the log says
}

TEST_F(MailerTest, AnUnfitInputOrCredentialsFileIsRefusedAtOnceWithAClearError) {
    StartServer();
    const fs::path fifo = dir_ / "fifo";
    // Opening a FIFO for reading normally blocks until somebody writes to it, so a mailer that
    // just opened the file would hang here instead of reporting an error.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path secret = dir_ / "smtp.secret";
    std::ofstream(secret) << "mailer\nhunter2\n";
    ASSERT_EQ(chmod(secret.c_str(), 0644), 0);
    struct Case {
        const char* what;
        std::string inputFile;
        std::vector<std::string> lines;  // after the module file's eight
        std::string said;
    };
    const std::string input = (dir_ / "params/statusmailer.d").string();
    const Case cases[] = {
        {"input file a FIFO",
         fifo.string(),
         {},
         "cannot read input file " + fifo.string() + ": a FIFO"},
        {"credentials file a FIFO",
         "statusmailer.d",
         {"CredentialsFile " + fifo.string()},
         "credentials file " + fifo.string() + " is not a regular file (a FIFO)"},
        {"credentials file open to others",
         "statusmailer.d",
         {"CredentialsFile " + secret.string()},
         "credentials file " + secret.string() +
             " is open to others (mode 0644); make it readable by its owner only"},
        // A misspelt statement would leave its setting at the default without a word.
        {"misspelt statement",
         "statusmailer.d",
         {"# the server is slow", "SmtpTimout 10"},
         "input file " + input +
             " line 10: unknown statement SmtpTimout (did you mean SmtpTimeout?); the mailer "
             "does not start"},
        {"misspelt alias of a statement",
         "statusmailer.d",
         {"HeartbeatIntervall 10"},
         "input file " + input +
             " line 9: unknown statement HeartbeatIntervall (did you mean HeartbeatInterval?); "
             "the mailer does not start"},
        {"value it cannot work with",
         "statusmailer.d",
         {"UseTls Always"},
         "input file " + input + " line 9: UseTls must be None, Try or All, not \"Always\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteModuleFile(c.lines);
        // The output is appended to, so the old file goes first; otherwise an error from the case
        // before could satisfy the check.
        fs::remove(dir_ / "mailer.out");
        mailer_ = livetest::Spawn({"kv-statusmailer", c.inputFile}, (dir_ / "mailer.out").string());
        const int status = livetest::WaitFor(mailer_, 30);
        // A negative status is taken to mean that the mailer did not end by itself; it is stopped
        // here so that the next case does not start a second one beside it.
        if (status < 0) {
            livetest::Stop(mailer_);
        }
        // The process is finished with, so TearDown must not stop that number again.
        mailer_ = -1;
        EXPECT_EQ(status, 1);
        EXPECT_TRUE(MailerSaid(c.said)) << MailerLog();
        EXPECT_FALSE(MailerSaid("hunter2"));
    }
}

// A ring in Earthworm's format, whose reader reports damaged bytes: keys no
// other run holds, the status ring renamed to it in the name file.
TEST_F(MailerTest, DamagedBytesOnTheRingAreLoggedAsDamageNotSpooled) {
    // Looks a key up without creating anything: with no creation flag both calls fail when nothing
    // exists under it. Shared memory and semaphores are both asked, since a ring needs the two.
    auto free = [](long key) {
        return shmget(static_cast<key_t>(key), 0, 0) < 0 &&
               semget(static_cast<key_t>(key), 1, 0) < 0;
    };
    // Starts between 20000 and 28999 according to the process id and moves on in pairs, because
    // the key after the ring's is used for the flag ring below.
    long key = 20000 + getpid() % 9000;
    while (!free(key) || !free(key + 1)) {
        key += 2;
    }
    setenv("KV_RING_FORMAT", "earthworm", 1);
    SHM_INFO ew{};
    ASSERT_EQ(tport_create(&ew, 64 * 1024, key), 0) << tport_error();
    // The fixture destroys just its own ring_, so this second ring needs a guard that also acts
    // when an ASSERT leaves the test early.
    struct Destroy {
        SHM_INFO* ring;
        ~Destroy() { tport_destroy(ring); }
    } destroy{&ew};
    const fs::path names = dir_ / "params/earthworm.d";
    std::string text = ReadText(names.string());
    const std::string line = "STATUS_RING   1040";
    ASSERT_NE(text.find(line), std::string::npos);
    text.replace(text.find(line), line.size(), "STATUS_RING " + std::to_string(key));
    std::ofstream(names, std::ios::trunc)
        << text << "Ring FLAG_RING " << key + 1 << "\n";  // a flag ring nobody made

    // The message is put on the ring whole and damaged afterwards, before the mailer starts, so
    // that the mailer's first reading is sure to meet the damaged header.
    const MSG_LOGO logo{kStatusType, kModKorvane, kInstDemo};
    const std::string bad = Message("ops@example.org", "damaged", {"x"}).Encode();
    ASSERT_EQ(tport_putmsg(&ew, &logo, static_cast<long>(bad.size()), bad.data()), PUT_OK);
    // The start byte of the first message header, after the 40-byte ring header.
    static_cast<unsigned char*>(ew.addr)[40] = 7;
    StartServer();
    WriteModuleFile({"SubjectPrefix"});  // the subjects as written
    StartMailer();
    // The mailer has inherited the Earthworm setting by now. The second message below still goes
    // to the same ring, through `ew`, which was opened under that setting.
    setenv("KV_RING_FORMAT", "own", 1);
    ASSERT_TRUE(Until(30, [&] { return MailerSaid("damaged bytes on STATUS_RING skipped: "); }))
        << MailerLog();
    const std::string good = Message("ops@example.org", "after the damage", {"y"}).Encode();
    ASSERT_EQ(tport_putmsg(&ew, &logo, static_cast<long>(good.size()), good.data()), PUT_OK);
    // One mail and an empty spool mean that reading went on behind the damage and that the damaged
    // message was not taken for a notice.
    ASSERT_TRUE(Until(60, [&] { return Inbox().size() == 1 && Spooled() == 0; })) << MailerLog();
    EXPECT_EQ(Inbox()[0].Header("Subject"), "after the damage");
    EXPECT_TRUE(fs::is_empty(dir_ / "log/mailspool/failed"));
    EXPECT_TRUE(MailerSaid("damaged message header at position 0"));
}

TEST_F(MailerTest, TextOfAMessageCannotForgeALogLine) {
    StartServer();
    WriteModuleFile();
    StartMailer();
    // The subject carries a line feed followed by text shaped like a log line, and an escape
    // character that could steer a terminal showing the log.
    Put(Message("ops@example.org", "disk\n2025-12-20 14:30:00 kv-statusmailer: forged\x1b[2J",
                {"x"}));
    ASSERT_TRUE(Until(60, [&] { return Inbox().size() == 1 && Spooled() == 0; }));
    ASSERT_TRUE(Until(10, [&] { return MailerSaid("delivered "); }));
    const std::string said = MailerLog();
    // The line feed in front is what matters: the text may appear in the log, but not at the start
    // of a line. Both characters must be written out visibly, as \x0A and \x1B.
    EXPECT_EQ(said.find("\n2025-12-20 14:30:00 kv-statusmailer: forged"), std::string::npos)
        << said;
    EXPECT_EQ(said.find('\x1b'), std::string::npos);
    EXPECT_NE(said.find("disk\\x0A2025-12-20 14:30:00 kv-statusmailer: forged\\x1B[2J"),
              std::string::npos)
        << said;
}

TEST_F(MailerTest, PagerRecipientsGoThroughTheAlertClient) {
    const std::string out = (dir_ / "pager.out").string();
    pager_ = livetest::Spawn({"vocaro-testserver"}, out);
    ASSERT_GT(pager_, 0);
    std::string text;
    ASSERT_TRUE(Until(30, [&] {
        text = ReadText(out);
        return text.find("listening 127.0.0.1:") != std::string::npos;
    }));
    const std::string pagerPort =
        std::to_string(std::stoi(text.substr(text.find("listening 127.0.0.1:") + 20)));
    StartServer();
    // The prefix is written with two blanks and expected with one in both the page and the mail,
    // so runs of blanks in it are reduced.
    WriteModuleFile({"PagerPrefix page:", "PagerHost 127.0.0.1", "PagerService " + pagerPort,
                     "SubjectPrefix North  site:"});
    StartMailer();
    // One message goes two ways: the entry with the pager prefix reaches the alert client as
    // "Ops", without the prefix, and the address goes by mail. A page is a single text, so subject
    // and body are joined with " / ".
    Put(Message("page:Ops, ops@example.org", "Disk /data filling", {"free 2%"}));
    ASSERT_TRUE(Until(60,
                      [&] {
                          return ReadText(out).find("North site: Disk /data filling / free 2%") !=
                                 std::string::npos;
                      }))
        << ReadText(out) << MailerLog();
    text = ReadText(out);
    EXPECT_NE(text.find("\"Ops\""), std::string::npos) << text;
    ASSERT_TRUE(Until(30, [&] { return Inbox().size() == 1; }));
    EXPECT_NE(Inbox()[0].facts.find("[\"ops@example.org\"]"), std::string::npos);
    EXPECT_EQ(Inbox()[0].Header("Subject"), "North site: Disk /data filling");
}

// The mail server down: the failure is in the mailer's daily log in EW_LOG
// (named as the installation's modules name theirs) as on its standard
// output, and the backlog in the state Korvane reads rises and falls back
// to nothing once the message is delivered.
TEST_F(MailerTest, FailuresGoToTheDailyLogAndTheBacklogToTheState) {
    port_ = FreePort();
    WriteModuleFile();
    StartMailer();
    Put(Message("ops@example.org", "while down", {"1"}));
    const std::string failure = "to ops@example.org failed (Couldn't connect to server";
    ASSERT_TRUE(Until(30, [&] { return DailyLogText().find(failure) != std::string::npos; }))
        << MailerLog();
    EXPECT_TRUE(MailerSaid(failure));
    const std::vector<fs::path> logs = DailyLogs();
    // One file is expected, so the name check below concerns the log that holds the failure. Its
    // pattern fixes the module number and an eight-digit date.
    ASSERT_EQ(logs.size(), 1u);
    // kv-statusmailer, MOD_STATUSMAILER's number, ".log_", the date.
    EXPECT_TRUE(std::regex_match(logs[0].filename().string(),
                                 std::regex(R"(kv-statusmailer8\.log_20[0-9]{6})")))
        << logs[0];
    // The lines of every log of the installation: time, source, code, text.
    EXPECT_NE(DailyLogText().find("\tkv-statusmailer\t99999\tdelivery of "), std::string::npos)
        << DailyLogText();
    EXPECT_NE(DailyLogText().find("reading STATUS_RING, spool "), std::string::npos);

    std::optional<korvane::metrics::MailState> state;
    // The state is written separately from the log, so a failure seen there need not be in the
    // state yet; the wait asks for the count and the error together.
    ASSERT_TRUE(Until(30, [&] {
        state = State();
        return state && state->waiting == 1 && !state->lastError.empty();
    }));
    // A mail server that is away is a delivery problem and goes into lastError. spoolError is for
    // trouble with the spool itself and must stay empty here.
    EXPECT_TRUE(state->spoolError.empty());
    ASSERT_TRUE(state->oldestSeconds.has_value());
    // Both times are on the same clock, so the oldest waiting message cannot be newer than the
    // state that reports it.
    EXPECT_LE(*state->oldestSeconds, state->updatedSeconds);
    EXPECT_NE(state->lastError.find("failed (Couldn't connect to server"), std::string::npos)
        << state->lastError;
    EXPECT_EQ(state->pid, mailer_);

    StartServer();
    ASSERT_TRUE(Until(60, [&] {
        state = State();
        return state && state->waiting == 0 && Inbox().size() == 1;
    })) << MailerLog();
    // With nothing waiting there is no oldest message, and the state says so by leaving the value
    // out instead of giving 0.
    EXPECT_FALSE(state->oldestSeconds.has_value());
    // The last error stays known after the delivery.
    EXPECT_FALSE(state->lastError.empty());
    EXPECT_TRUE(Until(10, [&] { return DailyLogText().find("delivered ") != std::string::npos; }));
}

// A journal the mailer may not write (a link planted in its place): it beats
// on, keeps the message, and its state says why nothing goes out; once the
// link is gone the message is spooled and delivered.
TEST_F(MailerTest, AJournalItCannotWriteIsInItsStateWhileItBeatsOn) {
    StartServer();
    WriteModuleFile();
    // The spool folder is made in advance so that the link is in place before the mailer first
    // opens its journal.
    fs::create_directories(dir_ / "log/mailspool");
    std::ofstream(dir_ / "elsewhere") << "";
    fs::create_symlink(dir_ / "elsewhere", dir_ / "log/mailspool/taken.journal");
    StartMailer();
    Put(Message("ops@example.org", "held", {"1"}));
    std::optional<korvane::metrics::MailState> state;
    ASSERT_TRUE(Until(30, [&] {
        state = State();
        return state && !state->spoolError.empty();
    })) << MailerLog();
    EXPECT_TRUE(state->spoolError.starts_with("cannot spool: ")) << state->spoolError;
    EXPECT_NE(state->spoolError.find("taken.journal"), std::string::npos) << state->spoolError;
    // The message could not be spooled, yet it counts as waiting, so Korvane sees a backlog and
    // not an idle mailer.
    EXPECT_EQ(state->waiting, 1u);  // the message it holds
    // Alive and telling: the state is written again while it cannot spool.
    const double first = state->updatedSeconds;
    // A newer time stamp shows that the state is still being written. One that stood still could
    // equally come from a mailer that had hung after its first error.
    ASSERT_TRUE(Until(30, [&] {
        state = State();
        return state && state->updatedSeconds > first && !state->spoolError.empty();
    }));
    // Signal 0 sends nothing and just checks that the process exists.
    EXPECT_EQ(kill(mailer_, 0), 0);
    EXPECT_TRUE(Inbox().empty());

    // Removes the link, not the file it points to. The mailer must recover without a restart: it
    // creates its journal, spools the message it held and delivers it once.
    fs::remove(dir_ / "log/mailspool/taken.journal");
    ASSERT_TRUE(Until(60, [&] {
        state = State();
        return state && state->spoolError.empty() && state->waiting == 0 && Inbox().size() == 1;
    })) << MailerLog();
    EXPECT_EQ(Inbox()[0].Header("Subject"), "[INST_DEMO] held");
}

}  // namespace
