// kv-statusmailer: an installation module that turns Korvane's status
// messages into e-mail (and pages).
//
//   kv-statusmailer INPUT_FILE
//
// It reads TYPE_KVSTATUS messages from its ring, writes each to its spool
// folder before reading on, beats its heartbeat on the same ring, and
// delivers from the spool on a thread of its own, retrying with a growing
// pause while the server is down. docs/kv-statusmailer.md describes the
// input file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "Backlog.h"
#include "Delivery.h"
#include "MailText.h"
#include "Spool.h"
#include "common.h"
#include "foundations/Clock.h"
#include "foundations/dtkBasicUtilities.h"
#include "foundations/qzMessageLogger.h"
#include "installation/SettingsKeys.h"
#include "transport.h"

namespace {

constexpr const char* kProgram = "kv-statusmailer";

// Nonzero once a signal has arrived; the type is one that a handler may write while main reads it.
// The value is printed as the signal number at the end.
volatile sig_atomic_t g_stop = 0;

struct Settings {
    std::string module;
    std::string ring;
    long heartbeat = -1;
    std::string spoolDir;
    double retryFirst = 5;
    double retryMost = 300;
    std::string credentialsFile;
    statusmailer::DeliverySettings delivery;
};

using Words = std::vector<std::string>;

// One statement of the input file: its name, another name it may go by, and what it sets;
// false, with the reason, for a value the mailer cannot work with.
struct Statement {
    const char* name;
    const char* alias;
    bool (*read)(const Words& words, Settings& s, std::string& error);
};

const std::string& Value(const Words& words) {
    static const std::string none;
    return words.size() > 1 ? words[1] : none;
}

// Statements of one word that the setting takes as written.
template <std::string Settings::*field>
bool SetText(const Words& words, Settings& s, std::string&) {
    s.*field = Value(words);
    return true;
}
template <std::string statusmailer::DeliverySettings::*field>
bool SetDeliveryText(const Words& words, Settings& s, std::string&) {
    s.delivery.*field = Value(words);
    return true;
}

template <double Settings::*field>
bool SetSeconds(const Words& words, Settings& s, std::string&) {
    s.*field = std::atof(Value(words).c_str());
    return true;
}

// Every statement the mailer reads; any other is refused.
constexpr Statement kStatements[] = {
    {"MyModuleId", "MyModId", SetText<&Settings::module>},
    {"RingName", nullptr, SetText<&Settings::ring>},
    {"HeartBeatInt", "HeartbeatInterval",
     [](const Words& w, Settings& s, std::string&) {
         s.heartbeat = standin::WholeNumber(Value(w));
         return true;
     }},
    {"SpoolDir", nullptr, SetText<&Settings::spoolDir>},
    {"SmtpUrl", nullptr, SetDeliveryText<&statusmailer::DeliverySettings::smtpUrl>},
    {"Sender", nullptr, SetDeliveryText<&statusmailer::DeliverySettings::sender>},
    {"UseTls", nullptr,
     [](const Words& w, Settings& s, std::string& error) {
         const std::string& value = Value(w);
         if (standin::SameWord(value, "none")) {
             s.delivery.tls = statusmailer::TlsUse::None;
         } else if (standin::SameWord(value, "try")) {
             s.delivery.tls = statusmailer::TlsUse::Try;
         } else if (standin::SameWord(value, "all")) {
             s.delivery.tls = statusmailer::TlsUse::All;
         } else {
             error = "UseTls must be None, Try or All, not \"" + value + "\"";
             return false;
         }
         return true;
     }},
    {"CaFile", nullptr, SetDeliveryText<&statusmailer::DeliverySettings::caFile>},
    {"CredentialsFile", nullptr, SetText<&Settings::credentialsFile>},
    {"SmtpTimeout", nullptr,
     [](const Words& w, Settings& s, std::string&) {
         s.delivery.timeoutSeconds = std::max(1L, standin::WholeNumber(Value(w)));
         return true;
     }},
    {"RetryFirst", nullptr, SetSeconds<&Settings::retryFirst>},
    {"RetryMost", nullptr, SetSeconds<&Settings::retryMost>},
    {"Alias", nullptr,
     [](const Words& w, Settings& s, std::string&) {
         if (w.size() > 2) {
             auto& members = s.delivery.aliases[korvane::ToUpperAscii(w[1])];
             members.insert(members.end(), w.begin() + 2, w.end());
         }
         return true;
     }},
    {"SubjectPrefix", nullptr,
     [](const Words& w, Settings& s, std::string&) {
         s.delivery.subjectPrefix.clear();
         for (size_t i = 1; i < w.size(); ++i) {
             s.delivery.subjectPrefix += (i > 1 ? " " : "") + w[i];
         }
         return true;
     }},
    {"PagerPrefix", nullptr, SetDeliveryText<&statusmailer::DeliverySettings::pagerPrefix>},
    {"PagerHost", nullptr, SetDeliveryText<&statusmailer::DeliverySettings::pagerHost>},
    {"PagerService", nullptr, SetDeliveryText<&statusmailer::DeliverySettings::pagerService>},
    {"PagerOptions", nullptr,
     [](const Words& w, Settings& s, std::string&) {
         s.delivery.pagerOptions.assign(w.begin() + 1, w.end());
         return true;
     }},
};

const Statement* FindStatement(const std::string& word) {
    for (const Statement& statement : kStatements) {
        if (standin::SameWord(word, statement.name) ||
            (statement.alias != nullptr && standin::SameWord(word, statement.alias))) {
            return &statement;
        }
    }
    return nullptr;
}

std::string_view NearestStatement(const std::string& word) {
    std::vector<std::string_view> names;
    for (const Statement& statement : kStatements) {
        names.emplace_back(statement.name);
        if (statement.alias != nullptr) {
            names.emplace_back(statement.alias);
        }
    }
    return korvane::NearestName(word, names);
}

bool ReadSettings(const std::string& path, Settings& s, std::string& error) {
    // Read without waiting and only when a regular file: a FIFO or a device
    // named by mistake is refused at once.
    std::string resolved = path;
    std::string content;
    korvane::FileRead read = korvane::ReadWholeFile(resolved, content);
    const char* params = std::getenv("EW_PARAMS");
    if (read.status == korvane::FileRead::Status::Missing && path[0] != '/' && params != nullptr &&
        *params != '\0') {
        resolved = korvane::JoinPath(params, path);
        read = korvane::ReadWholeFile(resolved, content);
    }
    if (!read) {
        error = "cannot read input file " + resolved + ": " + read.reason;
        return false;
    }
    // The installation the mailer runs in, unless the input file says otherwise.
    const char* installation = std::getenv("EW_INSTALLATION");
    if (installation != nullptr && *installation != '\0') {
        s.delivery.subjectPrefix = std::string("[") + installation + "]";
    }
    size_t number = 0;
    for (size_t at = 0; at < content.size(); ++number) {
        size_t end = content.find('\n', at);
        end = end == std::string::npos ? content.size() : end;
        const Words words = standin::Words(std::string_view(content).substr(at, end - at));
        at = end + 1;
        if (words.empty()) {
            continue;
        }
        const std::string where = "input file " + resolved + " line " + std::to_string(number + 1);
        const Statement* statement = FindStatement(words[0]);
        // A misspelt statement would leave its setting at the default without a word.
        if (statement == nullptr) {
            error = where + ": unknown statement " + words[0] + " (did you mean " +
                    std::string(NearestStatement(words[0])) + "?); the mailer does not start";
            return false;
        }
        if (!statement->read(words, s, error)) {
            error = where + ": " + error;
            return false;
        }
    }
    if (s.module.empty() || s.heartbeat <= 0 || s.ring.empty() || s.spoolDir.empty() ||
        !statusmailer::UsableAddress(s.delivery.sender)) {
        error = "input file " + resolved +
                " needs MyModuleId, a positive HeartBeatInt, RingName, SpoolDir and Sender";
        return false;
    }
    if (s.retryFirst <= 0 || s.retryMost < s.retryFirst) {
        error = "RetryFirst must be positive and RetryMost at least RetryFirst";
        return false;
    }
    if (s.spoolDir[0] != '/') {
        // Relative to the installation's log folder, as Earthworm modules do.
        const char* log = std::getenv("EW_LOG");
        s.spoolDir = korvane::JoinPath(log != nullptr ? log : ".", s.spoolDir);
    }
    return true;
}

// The mailer's daily log in EW_LOG, named and laid out as Korvane's own and
// the installation's modules' logs are: kv-statusmailer<module id>.log_yyyymmdd,
// time <tab> source <tab> code <tab> text. The logger gives the name and the
// layout; the line is appended here, so that a log that cannot be written
// is said once on the standard output, which has every line anyway.
struct DailyLog {
    std::mutex mutex;
    korvane::SystemClock clock;
    korvane::qzMessageLogger logger{clock};
    bool inUse = false;
    std::string failing;  // why the last line could not be written
};
DailyLog& Log() {
    static DailyLog log;
    return log;
}

// Names the daily log once the module id is known; without EW_LOG there is
// none and the lines go to the standard output alone.
void StartDailyLog(unsigned char module) {
    const char* dir = std::getenv("EW_LOG");
    DailyLog& log = Log();
    std::lock_guard lock(log.mutex);
    if (dir != nullptr && *dir != '\0') {
        log.logger.SetLogdir(dir);
        log.logger.LetFileName(kProgram, module);
        log.inUse = true;
    }
}

// Appends the line with one write, so that it never interleaves with
// another writer's; the reason when it cannot.
std::string AppendLine(const std::string& path, const std::string& line) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return std::strerror(errno);
    }
    const ssize_t n = write(fd, line.data(), line.size());
    const std::string why = n == static_cast<ssize_t>(line.size()) ? ""
                            : n < 0                                ? std::strerror(errno)
                                                                   : "the disk is full";
    close(fd);
    return why;
}

// A log line, to the standard output and the daily log: control characters
// (and the backslash) escaped, so that text from a status message or a
// server cannot forge lines. Both threads say things.
void Say(const std::string& text) {
    const std::string escaped = statusmailer::EscapedForLog(text);
    DailyLog& log = Log();
    std::lock_guard lock(log.mutex);
    standin::Log(kProgram, escaped);
    if (!log.inUse) {
        return;
    }
    const korvane::DateTime now = log.clock.Now();
    const std::string path = log.logger.DatedLogPath(now);
    const std::string why =
        AppendLine(path, now.Text() + "\t" + kProgram + "\t" +
                             korvane::qzMessageLogger::FiveDigitCode(-1) + "\t" + escaped + "\n");
    if (why != log.failing) {
        standin::Log(kProgram, why.empty() ? "the daily log " + path + " is written again"
                                           : "cannot write the daily log " + path + ": " + why +
                                                 "; lines go to the standard output alone");
        log.failing = why;
    }
}

double EpochNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The delivery side: works through the spool, oldest first. A recipient's
// messages go out in order; a message refused for the time being keeps its
// own pause and holds back only the later messages of its recipients.
class Courier {
  public:
    Courier(statusmailer::Spool& spool, const Settings& settings, statusmailer::Backlog& backlog)
        : m_spool(spool), m_settings(settings), m_backlog(backlog), m_thread([this] { Run(); }) {}
    ~Courier() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    void Wake() {
        {
            std::lock_guard lock(m_mutex);
            m_work = true;
        }
        m_wake.notify_all();
    }

  private:
    // until is a time on the clock of standin::Now, seconds the last pause given. Zero in both
    // means that nothing is being waited for and the next failure starts at RetryFirst.
    struct Pause {
        double until = 0;
        double seconds = 0;
    };

    // Waits for new work, the end or the given seconds; false at the end.
    bool Wait(double seconds, bool forWork) {
        // With 0 seconds and forWork false it does not sleep and serves as a check for the end.
        // The predicate is tested before sleeping, so a stop set earlier is seen.
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(lock, std::chrono::duration<double>(std::max(0.0, seconds)),
                        [&] { return m_stop || (forWork && m_work); });
        m_work = false;
        return !m_stop;
    }

    // Lengthens a pause after a failure: RetryFirst, doubling to RetryMost.
    double Lengthen(Pause& pause, double now) const {
        // With the defaults the pauses are 5, 10, 20, 40, 80, 160 and then 300 seconds, as 320 is
        // over the limit.
        pause.seconds = pause.seconds == 0 ? m_settings.retryFirst
                                           : std::min(pause.seconds * 2, m_settings.retryMost);
        pause.until = now + pause.seconds;
        return pause.seconds;
    }

    static std::string Seconds(double s) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", s);
        return text;
    }

    // Ends a message all its recipients are done with; says once when the
    // spool cannot let it go.
    void Finish(const std::string& path, const std::string& name, bool setAside,
                const std::string& recordError = "") {
        std::string error;
        if (m_spool.Finish(path, setAside, error)) {
            return;
        }
        if (!m_blocked) {
            Say(error + "; " + name + " is not sent again" +
                (recordError.empty() ? "" : " by this run") +
                "; taking no new messages until the spool can be changed (trying again with a "
                "growing pause)" +
                recordError);
            m_blocked = true;
        }
        m_backlog.CannotFinish(error);
    }

    void RetryFinishing(double now) {
        if (!m_spool.Unfinished() || now < m_finishing.until) {
            return;
        }
        std::string error;
        if (m_spool.RetryFinishing(error)) {
            Say("the spool can be changed again; taking new messages");
            m_backlog.CannotFinish("");
            m_blocked = false;
            m_finishing = {};
        } else {
            Lengthen(m_finishing, now);
        }
    }

    // One pass over the spool; the seconds until the next pass is due.
    double Pass() {
        double now = standin::Now();
        RetryFinishing(now);
        double next = 5;
        if (now < m_server.until) {
            return m_server.until - now;
        }
        if (m_spool.Unfinished()) {
            next = std::min(next, std::max(0.0, m_finishing.until - now));
        }
        std::set<std::string> behind;  // recipients with an older message waiting
        for (const std::string& path : m_spool.Pending()) {
            std::string text;
            if (!korvane::ReadWholeFile(path, text)) {
                continue;  // gone meanwhile
            }
            const std::string name = path.substr(path.rfind('/') + 1);
            korvane::StatusMessage message;
            if (!message.Decode(text)) {
                Say("cannot deliver " + name + " (not a status message); kept in " + m_spool.Dir() +
                    "/failed");
                Finish(path, name, true);
                continue;
            }
            const std::vector<std::string> recipients =
                statusmailer::Recipients(message, m_settings.delivery);
            if (recipients.empty()) {
                Say("cannot deliver " + name + " (no recipient); kept in " + m_spool.Dir() +
                    "/failed");
                Finish(path, name, true);
                continue;
            }
            // The same text always gets the same id, so that the copies of a
            // message delivered twice can be told apart.
            const std::string id = statusmailer::TextDigest(text) + "@" + Domain();
            const statusmailer::Spool::Done done = m_spool.DoneWith(path);
            Pause& pause = m_pauses[name];
            bool waiting = false;
            std::string failure;
            std::string recordError;  // matters only while the message stays
            for (const std::string& r : recipients) {
                if (done.delivered.count(r) != 0 || done.refused.count(r) != 0) {
                    continue;
                }
                if (behind.count(r) != 0 || now < pause.until) {
                    behind.insert(r);
                    waiting = true;
                    continue;
                }
                const statusmailer::Outcome outcome =
                    statusmailer::DeliverTo(message, recipients, r, id, m_settings.delivery);
                std::string error;
                if (outcome.kind == statusmailer::Outcome::Retry) {
                    behind.insert(r);
                    waiting = true;
                    failure =
                        "delivery of " + name + " to " + r + " failed (" + outcome.reason + ")";
                    m_backlog.Failed(failure, EpochNow());
                    if (outcome.serverWide) {
                        Say(failure + "; next try in " + Seconds(Lengthen(m_server, now)) + " s");
                        return m_server.seconds;
                    }
                    continue;
                }
                const bool refused = outcome.kind == statusmailer::Outcome::Refused;
                if (refused) {
                    Say("cannot deliver " + name + " to " + r + " (" + outcome.reason + ")");
                    m_backlog.Failed(
                        "cannot deliver " + name + " to " + r + " (" + outcome.reason + ")",
                        EpochNow());
                } else {
                    Say("delivered " + name + " to " + r + ": " + message.Subject);
                    m_server = {};
                }
                if (!m_spool.Record(path, r, refused, error)) {
                    recordError = "; a restart would deliver it to " + r + " again (" + error + ")";
                }
            }
            if (!failure.empty()) {
                Say(failure + "; next try in " + Seconds(Lengthen(pause, now)) + " s");
            }
            if (waiting) {
                if (!recordError.empty()) {
                    Say(name + " waits for more recipients" + recordError);
                }
                if (pause.until > now) {
                    next = std::min(next, pause.until - now);
                }
                continue;
            }
            m_pauses.erase(name);
            const statusmailer::Spool::Done now_done = m_spool.DoneWith(path);
            if (!now_done.refused.empty()) {
                std::string who;
                for (const std::string& r : now_done.refused) {
                    who += (who.empty() ? "" : ", ") + r;
                }
                Say(name + " kept in " + m_spool.Dir() + "/failed for " + who);
            }
            Finish(path, name, !now_done.refused.empty(), recordError);
            if (!Wait(0, false)) {
                return 0;
            }
        }
        return next;
    }

    void Run() {
        while (Wait(0, false)) {
            const double next = Pass();
            // At least 0.05 s, so that a pass due at once does not turn into a busy loop.
            if (!Wait(std::max(0.05, next), true)) {
                return;
            }
        }
    }

    // The part behind the last "@" of the sender, or the program name when it has none; used as
    // the right side of the message id.
    std::string Domain() const {
        const std::string& sender = m_settings.delivery.sender;
        size_t at = sender.rfind('@');
        return at == std::string::npos ? "kv-statusmailer" : sender.substr(at + 1);
    }

    statusmailer::Spool& m_spool;
    const Settings& m_settings;
    statusmailer::Backlog& m_backlog;
    Pause m_server;     // after a failure that concerns every message
    Pause m_finishing;  // while delivered messages cannot be removed
    // Keyed by file name. Like m_server, m_finishing and m_blocked it is used by the courier
    // thread alone and needs no lock.
    std::map<std::string, Pause> m_pauses;
    bool m_blocked = false;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    // m_stop and m_work are shared with main's thread and guarded by m_mutex.
    bool m_stop = false;
    bool m_work = false;
    // Must stay the last member: members are initialized in the order of declaration, and the
    // thread uses those above as soon as it starts.
    std::thread m_thread;
};

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kUsage =
        "usage: kv-statusmailer INPUT_FILE\n"
        "  Delivers Korvane's status messages from the status ring as e-mail (and pages);\n"
        "  the input file (looked up in EW_PARAMS when relative) names the ring, the mail\n"
        "  server, the sender and the spool folder.\n";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    Settings s;
    std::string error;
    if (!ReadSettings(argv[1], s, error)) {
        Say(error);
        return 1;
    }
    if (!s.credentialsFile.empty()) {
        statusmailer::Credentials credentials;
        if (!statusmailer::ReadCredentials(s.credentialsFile, credentials, error)) {
            Say(error);
            return 1;
        }
        s.delivery.credentials = credentials;
    }
    unsigned char heartbeatType = 0;
    unsigned char statusType = 0;
    unsigned char module = 0;
    long key = 0;
    if (!standin::LookupType(kProgram, "TYPE_HEARTBEAT", heartbeatType) ||
        !standin::LookupType(kProgram, korvane::StatusMessage::TypeName, statusType) ||
        !standin::LookupModule(kProgram, s.module, module) ||
        !standin::LookupRing(kProgram, s.ring, key)) {
        return 1;
    }
    StartDailyLog(module);
    const unsigned char inst = standin::LocalInstallation(kProgram);
    statusmailer::Spool spool(s.spoolDir);
    if (!spool.Open(error)) {
        Say(error);
        return 1;
    }
    SHM_INFO region{};
    if (tport_attach(&region, key) != 0) {
        Say("cannot attach to ring " + s.ring + ": " + tport_error());
        return 1;
    }
    standin::CatchSignals(&g_stop, {SIGTERM, SIGINT});
    signal(SIGPIPE, SIG_IGN);
    Say(s.module + " pid " + std::to_string(getpid()) + " reading " + s.ring + ", spool " +
        s.spoolDir + ", " + std::to_string(spool.Pending().size()) + " waiting");

    const MSG_LOGO heartbeatLogo{heartbeatType, module, inst};
    const MSG_LOGO want{statusType, WILD, WILD};
    std::vector<char> buffer(65536);
    // A message taken from the ring but not yet spooled (a spool failure).
    std::optional<std::pair<std::string, std::string>> held;
    double heldSince = 0;  // when it was taken, seconds since 1970
    statusmailer::Backlog backlog(spool);
    double nextBeat = standin::Now();
    double nextSpoolTry = 0;
    std::string lastSpoolError;
    {
        Courier courier(spool, s, backlog);
        while (g_stop == 0 && tport_getflag(&region) != TERMINATE) {
            const double now = standin::Now();
            if (now >= nextBeat) {
                const std::string text = standin::HeartbeatText();
                tport_putmsg(&region, &heartbeatLogo, static_cast<long>(text.size()), text.data());
                nextBeat = now + static_cast<double>(s.heartbeat);
            }
            bool spooled = false;
            // While delivered messages cannot be removed, new ones wait on
            // the ring: a spool that cannot change takes nothing.
            while (!spool.Unfinished()) {
                if (held) {
                    if (now < nextSpoolTry) {
                        break;
                    }
                    if (!spool.Add(held->first, held->second, error)) {
                        if (error != lastSpoolError) {
                            Say(error + "; trying again every 5 s");
                            lastSpoolError = error;
                            backlog.CannotSpool(error);
                        }
                        nextSpoolTry = now + 5;
                        if (spool.Taken(held->first)) {
                            held.reset();  // journalled: the next start spools it
                        }
                        break;
                    }
                    if (!lastSpoolError.empty()) {
                        Say("spooling works again");
                        lastSpoolError.clear();
                        backlog.CannotSpool("");
                    }
                    held.reset();
                    spooled = true;
                }
                MSG_LOGO logo{};
                long length = 0;
                unsigned char seq = 0;
                const int rc = tport_getmsg(&region, &want, 1, &logo, &length, buffer.data(),
                                            static_cast<long>(buffer.size()), &seq);
                if (rc == GET_NONE || rc == GET_ERROR) {
                    break;
                }
                if (rc == GET_TOOBIG) {
                    Say("a status message of " + std::to_string(length) +
                        " bytes is too long; skipped");
                    continue;
                }
                if (rc == GET_DAMAGED) {
                    Say("damaged bytes on " + s.ring + " skipped: " + tport_error());
                    continue;
                }
                if (rc == GET_MISS_LAPPED || rc == GET_MISS_SEQGAP) {
                    Say("status messages were missed on " + s.ring);
                }
                std::string text(buffer.data(), static_cast<size_t>(length));
                std::string identity =
                    statusmailer::MessageIdentity(logo.instid, logo.mod, logo.type, seq, text);
                if (spool.Taken(identity)) {
                    continue;  // spooled by an earlier run
                }
                held.emplace(std::move(identity), std::move(text));
                heldSince = EpochNow();
            }
            if (spooled) {
                courier.Wake();
            }
            if (!backlog.Publish(EpochNow(), 5, held ? std::optional(heldSince) : std::nullopt,
                                 error)) {
                Say(error + "; Korvane does not see the backlog");
            }
            usleep(100 * 1000);
        }
    }
    Say(g_stop != 0 ? "stopped by signal " + std::to_string(g_stop)
                    : "terminate flag set; exiting");
    tport_detach(&region);
    return 0;
}
