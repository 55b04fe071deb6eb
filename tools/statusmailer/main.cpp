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
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "Delivery.h"
#include "Spool.h"
#include "common.h"
#include "foundations/dtkBasicUtilities.h"
#include "transport.h"

namespace {

constexpr const char* kProgram = "kv-statusmailer";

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

bool ReadSettings(const std::string& path, Settings& s, std::string& error) {
    std::vector<std::vector<std::string>> statements;
    std::string resolved;
    if (!standin::ReadStatements(path, statements, resolved)) {
        error = "cannot read input file " + path;
        return false;
    }
    statusmailer::DeliverySettings& d = s.delivery;
    // The installation the mailer runs in, unless the input file says otherwise.
    const char* installation = std::getenv("EW_INSTALLATION");
    if (installation != nullptr && *installation != '\0') {
        d.subjectPrefix = std::string("[") + installation + "]";
    }
    for (const auto& words : statements) {
        const std::string& key = words[0];
        const std::string value = words.size() > 1 ? words[1] : "";
        auto is = [&](const char* name) { return standin::SameWord(key, name); };
        if (is("MyModuleId") || is("MyModId")) {
            s.module = value;
        } else if (is("RingName")) {
            s.ring = value;
        } else if (is("HeartBeatInt") || is("HeartbeatInterval")) {
            s.heartbeat = standin::WholeNumber(value);
        } else if (is("SpoolDir")) {
            s.spoolDir = value;
        } else if (is("SmtpUrl")) {
            d.smtpUrl = value;
        } else if (is("Sender")) {
            d.sender = value;
        } else if (is("UseTls")) {
            if (standin::SameWord(value, "none")) {
                d.tls = statusmailer::TlsUse::None;
            } else if (standin::SameWord(value, "try")) {
                d.tls = statusmailer::TlsUse::Try;
            } else if (standin::SameWord(value, "all")) {
                d.tls = statusmailer::TlsUse::All;
            } else {
                error = "UseTls must be None, Try or All, not \"" + value + "\"";
                return false;
            }
        } else if (is("CaFile")) {
            d.caFile = value;
        } else if (is("CredentialsFile")) {
            s.credentialsFile = value;
        } else if (is("SmtpTimeout")) {
            d.timeoutSeconds = std::max(1L, standin::WholeNumber(value));
        } else if (is("RetryFirst")) {
            s.retryFirst = std::atof(value.c_str());
        } else if (is("RetryMost")) {
            s.retryMost = std::atof(value.c_str());
        } else if (is("Alias") && words.size() > 2) {
            auto& members = d.aliases[korvane::ToUpperAscii(value)];
            members.insert(members.end(), words.begin() + 2, words.end());
        } else if (is("SubjectPrefix")) {
            d.subjectPrefix.clear();
            for (size_t i = 1; i < words.size(); ++i) {
                d.subjectPrefix += (i > 1 ? " " : "") + words[i];
            }
        } else if (is("PagerPrefix")) {
            d.pagerPrefix = value;
        } else if (is("PagerHost")) {
            d.pagerHost = value;
        } else if (is("PagerService")) {
            d.pagerService = value;
        } else if (is("PagerOptions")) {
            d.pagerOptions.assign(words.begin() + 1, words.end());
        }
    }
    if (s.module.empty() || s.heartbeat <= 0 || s.ring.empty() || s.spoolDir.empty() ||
        !statusmailer::UsableAddress(d.sender)) {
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

// The delivery side: works through the spool, oldest first.
class Courier {
  public:
    Courier(statusmailer::Spool& spool, const Settings& settings)
        : m_spool(spool), m_settings(settings), m_thread([this] { Run(); }) {}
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
    // Waits for new work, the end or the given seconds; false at the end.
    bool Wait(double seconds, bool forWork) {
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(lock, std::chrono::duration<double>(seconds),
                        [&] { return m_stop || (forWork && m_work); });
        m_work = false;
        return !m_stop;
    }

    void Run() {
        double pause = m_settings.retryFirst;
        while (Wait(0, false)) {
            std::vector<std::string> pending = m_spool.Pending();
            if (pending.empty()) {
                Wait(5, true);
                continue;
            }
            for (const std::string& path : pending) {
                std::string text;
                if (!korvane::ReadWholeFile(path, text)) {
                    continue;  // gone meanwhile
                }
                const std::string name = path.substr(path.rfind('/') + 1);
                // The same text always gets the same id, so that the copies
                // of a message delivered twice can be told apart.
                const std::string id = statusmailer::TextDigest(text) + "@" + Domain();
                statusmailer::Outcome outcome =
                    statusmailer::Deliver(text, id, m_settings.delivery);
                std::string error;
                if (outcome.kind == statusmailer::Outcome::Delivered) {
                    standin::Log(kProgram, "delivered " + name + Summary(text));
                    if (!m_spool.Remove(path, error)) {
                        standin::Log(kProgram, error);
                    }
                    pause = m_settings.retryFirst;
                } else if (outcome.kind == statusmailer::Outcome::Refused) {
                    standin::Log(kProgram, "cannot deliver " + name + " (" + outcome.reason +
                                               "); kept in " + m_spool.Dir() + "/failed");
                    if (!m_spool.SetAside(path, error)) {
                        standin::Log(kProgram, error);
                    }
                } else {
                    standin::Log(kProgram, "delivery of " + name + " failed (" + outcome.reason +
                                               "); next try in " +
                                               std::to_string(static_cast<long>(pause)) + " s");
                    if (!Wait(pause, false)) {
                        return;
                    }
                    pause = std::min(pause * 2, m_settings.retryMost);
                    break;  // the oldest first again
                }
                if (!Wait(0, false)) {
                    return;
                }
            }
        }
    }

    std::string Domain() const {
        const std::string& sender = m_settings.delivery.sender;
        size_t at = sender.rfind('@');
        return at == std::string::npos ? "kv-statusmailer" : sender.substr(at + 1);
    }
    static std::string Summary(const std::string& text) {
        korvane::StatusMessage message;
        return message.Decode(text) ? " to " + message.Recipient + ": " + message.Subject : "";
    }

    statusmailer::Spool& m_spool;
    const Settings& m_settings;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_work = false;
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
        standin::Log(kProgram, error);
        return 1;
    }
    if (!s.credentialsFile.empty()) {
        statusmailer::Credentials credentials;
        if (!statusmailer::ReadCredentials(s.credentialsFile, credentials, error)) {
            standin::Log(kProgram, error);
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
    const unsigned char inst = standin::LocalInstallation(kProgram);
    statusmailer::Spool spool(s.spoolDir);
    if (!spool.Open(error)) {
        standin::Log(kProgram, error);
        return 1;
    }
    SHM_INFO region{};
    if (tport_attach(&region, key) != 0) {
        standin::Log(kProgram, "cannot attach to ring " + s.ring + ": " + tport_error());
        return 1;
    }
    standin::CatchSignals(&g_stop, {SIGTERM, SIGINT});
    signal(SIGPIPE, SIG_IGN);
    standin::Log(kProgram, s.module + " pid " + std::to_string(getpid()) + " reading " + s.ring +
                               ", spool " + s.spoolDir + ", " +
                               std::to_string(spool.Pending().size()) + " waiting");

    const MSG_LOGO heartbeatLogo{heartbeatType, module, inst};
    const MSG_LOGO want{statusType, WILD, WILD};
    std::vector<char> buffer(65536);
    // A message taken from the ring but not yet spooled (a spool failure).
    std::optional<std::pair<std::string, std::string>> held;
    double nextBeat = standin::Now();
    double nextSpoolTry = 0;
    {
        Courier courier(spool, s);
        while (g_stop == 0 && tport_getflag(&region) != TERMINATE) {
            const double now = standin::Now();
            if (now >= nextBeat) {
                const std::string text = standin::HeartbeatText();
                tport_putmsg(&region, &heartbeatLogo, static_cast<long>(text.size()), text.data());
                nextBeat = now + static_cast<double>(s.heartbeat);
            }
            bool spooled = false;
            for (;;) {
                if (held) {
                    if (now < nextSpoolTry) {
                        break;
                    }
                    if (!spool.Add(held->first, held->second, error)) {
                        standin::Log(kProgram, error + "; trying again in 5 s");
                        nextSpoolTry = now + 5;
                        break;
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
                    standin::Log(kProgram, "a status message of " + std::to_string(length) +
                                               " bytes is too long; skipped");
                    continue;
                }
                if (rc == GET_MISS_LAPPED || rc == GET_MISS_SEQGAP) {
                    standin::Log(kProgram, "status messages were missed on " + s.ring);
                }
                std::string text(buffer.data(), static_cast<size_t>(length));
                std::string identity =
                    statusmailer::MessageIdentity(logo.instid, logo.mod, logo.type, seq, text);
                if (spool.Taken(identity)) {
                    continue;  // spooled by an earlier run
                }
                held.emplace(std::move(identity), std::move(text));
            }
            if (spooled) {
                courier.Wake();
            }
            usleep(100 * 1000);
        }
    }
    standin::Log(kProgram, g_stop != 0 ? "stopped by signal " + std::to_string(g_stop)
                                       : "terminate flag set; exiting");
    tport_detach(&region);
    return 0;
}
