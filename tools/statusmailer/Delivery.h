// Delivery of one status message: e-mail over SMTP (libcurl), and pages
// through the alert client for recipients that carry the pager prefix.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "MailText.h"
#include "ringaccess/Messages.h"

namespace statusmailer {

enum class TlsUse {
    None,  // plain SMTP
    Try,   // STARTTLS when the server offers it
    All,   // STARTTLS required; no delivery without it
};

struct Credentials {
    std::string user;
    std::string password;
};

// Reads the credentials file: the user name on the first line, the password
// on the second. The file must be a regular file of the mailer's user that
// no one else may read or write. False with a reason (never the content).
bool ReadCredentials(const std::string& path, Credentials& out, std::string& error);

struct DeliverySettings {
    std::string smtpUrl = "smtp://127.0.0.1:25";
    std::string sender;
    // Put with a blank before every subject, so that a mail or page says which
    // installation it comes from; empty: the subject as Korvane wrote it.
    std::string subjectPrefix;
    TlsUse tls = TlsUse::Try;
    std::string caFile;  // certificates to trust beside the system's
    std::optional<Credentials> credentials;
    long timeoutSeconds = 30;
    Aliases aliases;
    std::string pagerPrefix;  // empty: no pages
    std::string pagerHost;    // empty: the alert client's default
    std::string pagerService;
    std::vector<std::string> pagerOptions;  // more alert client options
};

struct Outcome {
    enum Kind {
        Delivered,
        Retry,   // try again later (server down, temporary refusal)
        Refused  // can never be delivered as it stands
    } kind = Delivered;
    std::string reason;
    // A Retry that concerns every message (no connection, no TLS, a refused
    // login, the service closing), not this message or recipient alone.
    bool serverWide = false;
};

// The recipients of a message after the aliases: mail addresses and pager
// recipients (with the prefix), as the message and the aliases name them.
std::vector<std::string> Recipients(const korvane::StatusMessage& message,
                                    const DeliverySettings& settings);

// Delivers a message to one of its recipients (`all`, as Recipients() gives
// them): one mail transaction (the To header names every mail recipient), or
// one page for a pager recipient. messageId names the message for every copy.
Outcome DeliverTo(const korvane::StatusMessage& message, const std::vector<std::string>& all,
                  const std::string& recipient, const std::string& messageId,
                  const DeliverySettings& settings);

// One mail transaction; exposed for the tests.
Outcome SendMail(const DeliverySettings& settings, const std::vector<std::string>& to,
                 const std::string& text);

}  // namespace statusmailer
