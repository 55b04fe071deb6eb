/*
 * Sends one status message to one recipient, as a mail or as a page, and sorts the result into
 * delivered, retry or refused. Recipients works out the targets; DeliverTo then takes one of them
 * together with that whole list. It chooses the path by the pager prefix: PageText and SendPage,
 * or ComposeMail and SendMail. The login that SendMail uses has the form ReadCredentials fills
 * from a file. Answer lines of the alert client gather in one global string, so pages must be sent
 * one at a time.
 */
#include "Delivery.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "vocaro.h"

namespace statusmailer {

namespace {

// Holds the text by reference, so the string must outlive the transfer; `sent` is the offset of
// the next byte to hand over.
struct Upload {
    const std::string& text;
    size_t sent = 0;
};

// libcurl calls this again and again until it returns 0, which ends the message. A text of 20000
// bytes with a buffer of 16384 gives 16384, then 3616, then 0.
size_t ReadUpload(char* buffer, size_t size, size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    const size_t n = std::min(size * count, upload->text.size() - upload->sent);
    std::memcpy(buffer, upload->text.data() + upload->sent, n);
    upload->sent += n;
    return n;
}

// The alert client's answer lines, kept for the log.
std::string g_pageLines;

void KeepPageLine(const char* line, VocaroClient*) {
    g_pageLines += line;
}

Outcome SendPage(const DeliverySettings& settings, const std::string& pager,
                 const std::string& text) {
    std::vector<std::string> words{"vocaroc", "-i", pager, "-m", text};
    words.insert(words.end(), settings.pagerOptions.begin(), settings.pagerOptions.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `words`, which must not grow or change between here
    // and the end of the call.
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    // Lines left from an earlier page would otherwise turn up in the reason for this one.
    g_pageLines.clear();
    const int code =
        VocaroCA(static_cast<int>(words.size()), argv.data(),
                 settings.pagerHost.empty() ? nullptr : settings.pagerHost.c_str(),
                 settings.pagerService.empty() ? nullptr : settings.pagerService.c_str(), nullptr,
                 0, 0, 0, 0, KeepPageLine);
    if (code == 0) {
        return {};
    }
    std::string reason = "page to " + pager + " failed with code " + std::to_string(code);
    if (!g_pageLines.empty()) {
        // Without its last character the text no longer ends in a line feed that rfind would stop
        // at: "a\nb\n" gives "b", and a single line is taken whole.
        std::string last = g_pageLines.substr(0, g_pageLines.size() - 1);
        reason +=
            ": " + last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
    }
    // No server reachable (7) or interrupted (36): the server may come back.
    return {code == 7 || code == 36 ? Outcome::Retry : Outcome::Refused, reason};
}

}  // namespace

bool ReadCredentials(const std::string& path, Credentials& out, std::string& error) {
    // Opened without waiting: a FIFO cannot hold the mailer at its start.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = "cannot open credentials file " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // The checks ask the open descriptor, not the path, so they judge the very file that is read
    // below.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        error = "credentials file " + path + " is not a regular file (" +
                (S_ISFIFO(st.st_mode)  ? "a FIFO"
                 : S_ISDIR(st.st_mode) ? "a folder"
                                       : "a special file") +
                ")";
        return false;
    }
    if (st.st_uid != geteuid()) {
        close(fd);
        error = "credentials file " + path + " does not belong to the mailer's user";
        return false;
    }
    // A single group or other bit is enough to refuse: 0640 fails, 0600 and 0400 pass.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        close(fd);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
        error = "credentials file " + path + " is open to others (mode " + mode +
                "); make it readable by its owner only (chmod 600)";
        return false;
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    // Returns the line at `at` and moves `at` past its line feed. "ann\r\npw" gives "ann" with
    // `at` 5, then "pw"; at the end of the text it gives an empty string.
    auto line = [&](size_t& at) {
        size_t lf = text.find('\n', at);
        std::string l = text.substr(at, lf == std::string::npos ? lf : lf - at);
        at = lf == std::string::npos ? text.size() : lf + 1;
        if (!l.empty() && l.back() == '\r') {
            l.pop_back();
        }
        return l;
    };
    size_t at = 0;
    out.user = line(at);
    out.password = line(at);
    // Only the user name is required; a file of one line yields an empty password. `out` has
    // already been overwritten when this fails.
    if (out.user.empty()) {
        error = "credentials file " + path + " names no user on its first line";
        return false;
    }
    return true;
}

Outcome SendMail(const DeliverySettings& settings, const std::vector<std::string>& to,
                 const std::string& text) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        return {Outcome::Retry, "cannot start a mail transfer"};
    }
    // libcurl keeps a pointer to this list, not a copy, so it is freed only after the transfer.
    curl_slist* rcpt = nullptr;
    for (const std::string& address : to) {
        rcpt = curl_slist_append(rcpt, ("<" + address + ">").c_str());
    }
    Upload upload{text};
    char detail[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_URL, settings.smtpUrl.c_str());
    // libcurl copies string options, so the temporary may end with this statement.
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, ("<" + settings.sender + ">").c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadUpload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, settings.timeoutSeconds);
    // Limits the whole transfer, connecting included: 120 seconds with the default of 30.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, settings.timeoutSeconds * 4);
    curl_easy_setopt(curl, CURLOPT_USE_SSL,
                     settings.tls == TlsUse::All   ? CURLUSESSL_ALL
                     : settings.tls == TlsUse::Try ? CURLUSESSL_TRY
                                                   : CURLUSESSL_NONE);
    if (!settings.caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, settings.caFile.c_str());
    }
    if (settings.credentials) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, settings.credentials->user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, settings.credentials->password.c_str());
    }
    const CURLcode rc = curl_easy_perform(curl);
    long response = 0;
    // Has to be read before the handle is cleaned up; it stays 0 when no server answered.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response);
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(curl);
    if (rc == CURLE_OK) {
        return {};
    }
    std::string reason = std::string(curl_easy_strerror(rc)) + (detail[0] ? ": " : "") + detail;
    if (response != 0) {
        reason += " (server answered " + std::to_string(response) + ")";
    }
    // A lasting refusal of the sender, a recipient or the text; everything
    // else (no connection, no TLS, a refused login, 4xx) may pass later. A
    // 4xx answer to this transaction holds back this message alone.
    const bool answered = rc != CURLE_LOGIN_DENIED && rc != CURLE_USE_SSL_FAILED &&
                          rc != CURLE_OPERATION_TIMEDOUT && rc != CURLE_COULDNT_CONNECT;
    // 550 gives Refused; 450 gives Retry for this message alone; 421 gives a server-wide Retry. A
    // denied login is a server-wide Retry even with a 5xx answer, because `answered` is false
    // then.
    const bool lasting = answered && response >= 500 && response < 600;
    const bool mine = answered && response >= 400 && response < 500 && response != 421;
    return {lasting ? Outcome::Refused : Outcome::Retry, reason, !lasting && !mine};
}

// Keeps the first mention of each recipient and its order, so someone named both directly and
// through an alias gets one copy. The comparison is exact: spellings that differ in case count as
// two.
std::vector<std::string> Recipients(const korvane::StatusMessage& message,
                                    const DeliverySettings& settings) {
    std::vector<std::string> out;
    for (std::string& r : ResolveRecipients(message.Recipient, settings.aliases)) {
        if (std::find(out.begin(), out.end(), r) == out.end()) {
            out.push_back(std::move(r));
        }
    }
    return out;
}

Outcome DeliverTo(const korvane::StatusMessage& original, const std::vector<std::string>& all,
                  const std::string& recipient, const std::string& messageId,
                  const DeliverySettings& settings) {
    // Every mail and page says which installation it comes from.
    korvane::StatusMessage message = original;
    if (!settings.subjectPrefix.empty()) {
        message.Subject = settings.subjectPrefix + " " + message.Subject;
    }
    // Every string starts with an empty prefix, so without the first test a setup with no pager
    // would treat all recipients as pagers.
    auto pager = [&](const std::string& r) {
        return !settings.pagerPrefix.empty() && r.starts_with(settings.pagerPrefix);
    };
    if (pager(recipient)) {
        return SendPage(settings, recipient.substr(settings.pagerPrefix.size()), PageText(message));
    }
    if (!UsableAddress(recipient)) {
        return {Outcome::Refused, "unusable recipient \"" + recipient + "\""};
    }
    std::vector<std::string> mail;
    for (const std::string& r : all) {
        if (!pager(r) && UsableAddress(r)) {
            mail.push_back(r);
        }
    }
    // The transaction carries this one recipient while the To header shows them all, so a refused
    // address does not affect the copies for the others.
    return SendMail(settings, {recipient},
                    ComposeMail(message, {settings.sender, mail, messageId}));
}

}  // namespace statusmailer
