// The HTTP side of the metrics listener: a strict reader of an HTTP/1.0 or
// HTTP/1.1 request head (the lines up to the empty line, as the connection
// framing hands them over) and the whole answer to it, written as one text
// after which the connection closes or, kept alive, waits for the next.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "metrics/Facts.h"

namespace korvane::metrics {

struct HttpRequest {
    int status = 200;  // 200 when the head is sound, otherwise the error to answer
    std::string method;
    std::string path;  // the target without its query
    int minorVersion = 0;
    std::optional<std::string> authorization;  // the Authorization field's value
    // The client takes the connection to stay open after the answer: HTTP/1.1
    // without "Connection: close", HTTP/1.0 with "Connection: keep-alive";
    // never for a request with a body (which is not read) or a head refused.
    bool keepAlive = false;
};

// lines[0] is not looked at; lines[1] is the request line, the rest are
// header fields, without their line ends. Refused with 400: a request line
// that is not "method SP target SP HTTP/d.d", a target that is not an
// absolute path, a header field without a name or with blanks before its
// colon, a folded header line, an HTTP/1.1 request without exactly one Host
// field, more than one Authorization field. 505 for a major version other
// than 1.
HttpRequest ParseHttpRequest(const std::vector<std::string>& lines);

// What the listener's authentication decided on a sound request.
enum class Access {
    Allowed,
    Refused,  // 401 with a WWW-Authenticate challenge, whatever the method and path
    Busy,     // 503: too many password checks wait already
};

// GET (or HEAD) / (the status page), /metrics and /status.json; 404 for
// another path, 405 for another method, and the parser's errors, which are
// answered before anything is authenticated. keepOpen: the connection stays
// open after the answer (only where request.keepAlive); otherwise the answer
// says "Connection: close".
std::string AnswerHttpRequest(const HttpRequest& request, const std::function<Facts()>& facts,
                              Access access = Access::Allowed, bool keepOpen = false);
// The request's lines parsed and answered, with nothing to authenticate.
std::string AnswerHttpRequest(const std::vector<std::string>& lines,
                              const std::function<Facts()>& facts);

}  // namespace korvane::metrics
