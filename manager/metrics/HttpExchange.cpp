/*
 * Turns the lines of an HTTP/1.x request head into a complete answer text. ParseHttpRequest checks
 * the head and records in HttpRequest either an error status or what the answer depends on.
 * AnswerHttpRequest then tests that status, the access decision, the method and the path, in this
 * order, and lets Response write head and body for the first that settles the answer. The facts
 * come from a callback that runs only for the two paths that show them.
 */
#include "metrics/HttpExchange.h"

#include <string_view>

#include "foundations/dtkBasicUtilities.h"
#include "metrics/Exposition.h"
#include "metrics/StatusPageHtml.h"

namespace korvane::metrics {

namespace {

// tchar of RFC 9110.
bool TokenChar(char c) {
    // Plain ranges do not depend on the locale, and a negative char simply matches none of them.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// An empty text is no token, so a header line that begins with its colon is refused.
bool Token(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (!TokenChar(c)) {
            return false;
        }
    }
    return true;
}

// Visible ASCII only: no blank, control or 8-bit byte.
bool Visible(std::string_view text) {
    for (char c : text) {
        // Where char is signed, an 8-bit byte is negative and falls under the first test; where it
        // is unsigned, the second test catches it. DEL (127) is refused either way.
        if (c <= ' ' || c >= 127) {
            return false;
        }
    }
    return true;
}

bool Digit(char c) {
    return c >= '0' && c <= '9';
}

// The default stands for 505, the one status used here without a case of its own. A new status
// needs its case, or it goes out with that phrase.
const char* Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 503:
            return "Service Unavailable";
        default:
            return "HTTP Version Not Supported";
    }
}

// How the answer ends the exchange: the connection closes, or stays open
// (said outright to an HTTP/1.0 client, for which closing is the rule).
enum class Persistence { Close, KeepOpen, KeepOpenSaid };

// extraFields goes into the head as it stands, so each field in it must bring its own CR LF.
std::string Response(int status, const std::string& contentType, const std::string& body,
                     bool withBody, const std::string& extraFields = "",
                     Persistence persistence = Persistence::Close) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
    head += "Content-Type: " + contentType + "\r\n";
    head += extraFields;
    // The body's length is given even when withBody is false: the answer to HEAD states the length
    // that GET would send.
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (status == 405) {
        head += "Allow: GET, HEAD\r\n";
    }
    head += "Cache-Control: no-store\r\n";
    // KeepOpen writes no Connection field, since an HTTP/1.1 connection persists unless told
    // otherwise.
    if (persistence == Persistence::Close) {
        head += "Connection: close\r\n";
    } else if (persistence == Persistence::KeepOpenSaid) {
        head += "Connection: keep-alive\r\n";
    }
    head += "\r\n";
    if (withBody) {
        head.reserve(head.size() + body.size());
        head += body;
    }
    return head;
}

// The body repeats the status and its phrase: 404 gives "404 Not Found" and a line feed, so a
// Content-Length of 14.
std::string Error(int status, bool withBody, Persistence persistence = Persistence::Close) {
    return Response(status, "text/plain; charset=utf-8",
                    std::to_string(status) + " " + Reason(status) + "\n", withBody, "",
                    persistence);
}

// Whether a comma-separated field value lists the token (any case).
bool ListsToken(std::string_view value, std::string_view token) {
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        if (EqualsNoCase(TrimBlanks(value.substr(0, comma)), token)) {
            return true;
        }
        // Without a comma the whole rest has just been compared, and the empty view ends the loop.
        // "keep-alive, close" goes on with " close", whose blank is trimmed before the comparison.
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    }
    return false;
}

}  // namespace

// The status starts at 400, so an early return refuses the head unless it has set 505; 200 is set
// only after the last check.
HttpRequest ParseHttpRequest(const std::vector<std::string>& lines) {
    HttpRequest request;
    request.status = 400;
    if (lines.size() < 2) {
        return request;
    }
    const std::string_view line = lines[1];
    const std::size_t first = line.find(' ');
    // "GET /metrics HTTP/1.1" has its blanks at 3 and 12, which gives a target of 8 characters and
    // the version from 13 on. A third blank refuses the line.
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
        return request;
    }
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    // The size of the version is tested before its characters, so the indexes 5 to 7 exist when
    // they are read.
    if (!Token(method) || target.empty() || target.front() != '/' || !Visible(target) ||
        version.size() != 8 || version.substr(0, 5) != "HTTP/" || !Digit(version[5]) ||
        version[6] != '.' || !Digit(version[7])) {
        return request;
    }
    if (version[5] != '1') {
        request.status = 505;
        return request;
    }
    request.method = std::string(method);
    // "/metrics?x=1" is answered as "/metrics"; without a "?" the find gives npos and the whole
    // target is kept.
    request.path = std::string(target.substr(0, target.find('?')));
    request.minorVersion = version[7] - '0';

    int hosts = 0;
    int authorizations = 0;
    bool close = false;
    bool keepAlive = false;
    bool body = false;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const std::string_view field = lines[i];
        const std::size_t colon = field.find(':');
        if (colon == std::string_view::npos || !Token(field.substr(0, colon))) {
            return request;  // also a folded line, which starts with a blank
        }
        const std::string_view name = field.substr(0, colon);
        const std::string_view value = TrimBlanks(field.substr(colon + 1));
        if (EqualsNoCase(name, "Host")) {
            ++hosts;
        } else if (EqualsNoCase(name, "Authorization")) {
            ++authorizations;
            request.authorization = std::string(value);
        } else if (EqualsNoCase(name, "Connection")) {
            // Connection may come on several lines, so what one line said is kept when the next
            // one is read.
            close = close || ListsToken(value, "close");
            keepAlive = keepAlive || ListsToken(value, "keep-alive");
        } else if (EqualsNoCase(name, "Transfer-Encoding") ||
                   (EqualsNoCase(name, "Content-Length") && value != "0")) {
            body = true;  // its bytes would be read as the next request
        }
    }
    // HTTP/1.0 may leave Host out, HTTP/1.1 may not, and neither may repeat it.
    if (hosts > 1 || (request.minorVersion > 0 && hosts == 0) || authorizations > 1) {
        return request;
    }
    request.status = 200;
    // "close" outweighs "keep-alive", and a request with a body is still answered but ends the
    // connection.
    request.keepAlive = !close && !body && (request.minorVersion > 0 || keepAlive);
    return request;
}

std::string AnswerHttpRequest(const std::vector<std::string>& lines,
                              const std::function<Facts()>& facts) {
    return AnswerHttpRequest(ParseHttpRequest(lines), facts);
}

std::string AnswerHttpRequest(const HttpRequest& request, const std::function<Facts()>& facts,
                              Access access, bool keepOpen) {
    const bool withBody = request.method != "HEAD";
    if (request.status != 200) {
        // No persistence is passed, so the connection closes after a refused head, whatever
        // keepOpen says.
        return Error(request.status, withBody);
    }
    const Persistence persistence = !keepOpen || !request.keepAlive ? Persistence::Close
                                    : request.minorVersion == 0     ? Persistence::KeepOpenSaid
                                                                    : Persistence::KeepOpen;
    if (access == Access::Refused) {
        return Response(401, "text/plain; charset=utf-8", "401 Unauthorized\n", withBody,
                        "WWW-Authenticate: Basic realm=\"Korvane\", charset=\"UTF-8\"\r\n",
                        persistence);
    }
    if (access == Access::Busy) {
        return Response(503, "text/plain; charset=utf-8", "503 Service Unavailable\n", withBody,
                        "Retry-After: 1\r\n", persistence);
    }
    if (request.method != "GET" && request.method != "HEAD") {
        // The method is neither GET nor HEAD here, so the body is always sent.
        return Error(405, true, persistence);
    }
    if (request.path == "/") {
        // The page may run only its own script, and fetch only from here.
        static const std::string kPageFields =
            "Content-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; "
            "style-src 'unsafe-inline'; connect-src 'self'; base-uri 'none'; "
            "form-action 'none'; frame-ancestors 'none'\r\n"
            "X-Content-Type-Options: nosniff\r\n";
        return Response(200, "text/html; charset=utf-8", kStatusPageHtml, withBody, kPageFields,
                        persistence);
    }
    if (request.path == "/metrics") {
        return Response(200, kPrometheusContentType, PrometheusText(facts()), withBody, "",
                        persistence);
    }
    if (request.path == "/status.json") {
        return Response(200, "application/json", StatusJsonText(facts()), withBody, "",
                        persistence);
    }
    return Error(404, withBody, persistence);
}

}  // namespace korvane::metrics
