// The HTTP exchange of the metrics listener: which request heads are
// answered how, and what the answers carry.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "metrics/HttpExchange.h"
#include "metrics/MetricsEndpoint.h"

namespace korvane::metrics {
namespace {

// The head as the connection framing hands it over: an empty first entry,
// then the lines without their line ends.
std::vector<std::string> Head(std::vector<std::string> lines) {
    // The list is taken by value, so the insertion leaves the caller's table unchanged. An empty
    // list becomes a head with just the empty entry, which is the case of a client that sent no
    // request line.
    lines.insert(lines.begin(), "");
    return lines;
}

std::string StatusLine(const std::string& answer) {
    // Without a line end, find gives npos and the whole answer is returned, so a malformed answer
    // shows in full in the failure message.
    return answer.substr(0, answer.find("\r\n"));
}

std::string Body(const std::string& answer) {
    // The first blank line ends the head; the 4 skips its two line ends. An answer without one
    // gives the same empty string as an answer without a body.
    const size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
}

std::string Header(const std::string& answer, const std::string& name) {
    // The leading line end ties the name to the start of a line, so a name that is the tail of a
    // longer one does not match. The search is case-sensitive and expects one blank after the
    // colon.
    const std::string key = "\r\n" + name + ": ";
    const size_t at = answer.find(key);
    // A match after the blank line is text of the body, not a field. A missing field gives an
    // empty string, which the keep-alive table uses to say that there is no Connection field.
    if (at == std::string::npos || at > answer.find("\r\n\r\n")) {
        return "";
    }
    const size_t start = at + key.size();
    return answer.substr(start, answer.find("\r\n", start) - start);
}

Facts OneModule() {
    // Passed as the function that reads the facts. It returns the same facts on each call, so two
    // answers to the same path can be compared by length.
    Facts facts;
    facts.version = "1.0.0";
    facts.modules.push_back(
        {"MOD_PICK", "pick_ew", "pick.d", true, 1, 2, {}, ModuleCondition::Up, 10, 190, {}});
    return facts;
}

TEST(HttpExchange, RequestHeadsAndTheirAnswers) {
    struct Case {
        std::vector<std::string> lines;
        const char* status;
    };
    // HTTP/1.1 needs exactly one Host field, HTTP/1.0 none. The query is cut off before the path
    // is compared, and the path must then match exactly, case and final slash included. HTTP/2.0
    // is well formed but not supported, hence 505; HTTP/1.10 is not a version at all, since each
    // part is a single digit, hence 400.
    const Case cases[] = {
        {{"GET /metrics HTTP/1.1", "Host: 127.0.0.1:9", "Accept: text/plain"}, "200 OK"},
        {{"GET /metrics HTTP/1.0"}, "200 OK"},
        {{"GET /status.json HTTP/1.1", "host: x"}, "200 OK"},
        {{"GET /metrics?debug=1 HTTP/1.1", "Host: x"}, "200 OK"},
        {{"GET /metrics HTTP/1.1", "Host: x", "X-Empty:"}, "200 OK"},
        {{"HEAD /metrics HTTP/1.1", "Host: x"}, "200 OK"},
        {{"GET / HTTP/1.1", "Host: x"}, "200 OK"},
        {{"GET /?refresh=1 HTTP/1.1", "Host: x"}, "200 OK"},
        {{"GET /index.html HTTP/1.1", "Host: x"}, "404 Not Found"},
        {{"GET /metrics/ HTTP/1.1", "Host: x"}, "404 Not Found"},
        {{"GET /METRICS HTTP/1.1", "Host: x"}, "404 Not Found"},
        {{"POST /metrics HTTP/1.1", "Host: x"}, "405 Method Not Allowed"},
        {{"DELETE /status.json HTTP/1.0"}, "405 Method Not Allowed"},
        {{"GET /metrics HTTP/2.0", "Host: x"}, "505 HTTP Version Not Supported"},
        {{"GET /metrics HTTP/1.1"}, "400 Bad Request"},  // no Host
        {{"GET /metrics HTTP/1.1", "Host: a", "Host: b"}, "400 Bad Request"},
        {{"GET /metrics HTTP/1.1", "Host : x"}, "400 Bad Request"},
        {{"GET /metrics HTTP/1.1", "Host: x", " folded"}, "400 Bad Request"},
        {{"GET /metrics HTTP/1.1", "Host: x", "no colon"}, "400 Bad Request"},
        {{"GET /metrics HTTP/1.1", "Host: x", ": no name"}, "400 Bad Request"},
        {{"GET  /metrics HTTP/1.1", "Host: x"}, "400 Bad Request"},
        {{"GET /metrics HTTP/1.1 ", "Host: x"}, "400 Bad Request"},
        {{"GET /metrics"}, "400 Bad Request"},
        {{"GET http://h/metrics HTTP/1.1", "Host: h"}, "400 Bad Request"},
        {{"GET /me\ttrics HTTP/1.1", "Host: x"}, "400 Bad Request"},
        {{"GET /m\xE9trics HTTP/1.1", "Host: x"}, "400 Bad Request"},
        {{"G(T /metrics HTTP/1.1", "Host: x"}, "400 Bad Request"},
        {{"GET /metrics http/1.1", "Host: x"}, "400 Bad Request"},
        {{"GET /metrics HTTP/1.10", "Host: x"}, "400 Bad Request"},
        {{"SENDLATEST"}, "400 Bad Request"},
        {{}, "400 Bad Request"},
    };
    for (const Case& c : cases) {
        // The last case has no lines, so lines[0] must not be touched there; the same check guards
        // the test for HEAD below.
        SCOPED_TRACE(c.lines.empty() ? "(nothing)" : c.lines[0]);
        const std::string answer = AnswerHttpRequest(Head(c.lines), OneModule);
        // The status line says HTTP/1.1 for requests of version 1.0 as well, and also for those
        // that could not be parsed.
        EXPECT_EQ(StatusLine(answer), std::string("HTTP/1.1 ") + c.status);
        EXPECT_EQ(Header(answer, "Connection"), "close");
        const bool head = !c.lines.empty() && c.lines[0].rfind("HEAD ", 0) == 0;
        // Content-Length is the body's length, or the one GET would have had.
        const std::string body =
            Body(head ? AnswerHttpRequest(Head({"GET /metrics HTTP/1.0"}), OneModule) : answer);
        // For an error the body is the status and a line feed: "405 Method Not Allowed\n" gives
        // 23. For HEAD the length comes from a separate GET of /metrics, the path of the one HEAD
        // case in the table.
        EXPECT_EQ(Header(answer, "Content-Length"), std::to_string(body.size()));
        if (head) {
            EXPECT_EQ(Body(answer), "");
        }
    }
}

// Whether the client takes the connection to stay open, and what the answer
// then says of it.
TEST(HttpExchange, KeepAliveFollowsTheVersionAndTheConnectionField) {
    struct Case {
        std::vector<std::string> lines;
        bool keepAlive;
        const char* connection;  // the Connection field of the answer that keeps it open
    };
    // Version 1.1 stays open unless told to close, 1.0 closes unless told to stay. The field is a
    // list of whole words in any case, and repeated fields count together: close wins over
    // keep-alive, while "closed" means nothing. An announced body closes the connection, because
    // its bytes would otherwise be taken for the next request; a length of 0 announces none.
    const Case cases[] = {
        {{"GET /metrics HTTP/1.1", "Host: x"}, true, ""},
        {{"GET /metrics HTTP/1.1", "Host: x", "Connection: keep-alive"}, true, ""},
        {{"GET /metrics HTTP/1.1", "Host: x", "Connection: close"}, false, "close"},
        {{"GET /metrics HTTP/1.1", "Host: x", "connection:  Keep-Alive , CLOSE"}, false, "close"},
        {{"GET /metrics HTTP/1.1", "Host: x", "Connection: TE", "Connection: close"},
         false,
         "close"},
        {{"GET /metrics HTTP/1.1", "Host: x", "Connection: closed"}, true, ""},
        {{"GET /metrics HTTP/1.0"}, false, "close"},
        {{"GET /metrics HTTP/1.0", "Connection: keep-alive"}, true, "keep-alive"},
        {{"GET /metrics HTTP/1.0", "Connection: Upgrade, Keep-Alive"}, true, "keep-alive"},
        {{"GET /metrics HTTP/1.1", "Host: x", "Content-Length: 0"}, true, ""},
        {{"GET /metrics HTTP/1.1", "Host: x", "Content-Length: 12"}, false, "close"},
        {{"GET /metrics HTTP/1.1", "Host: x", "Transfer-Encoding: chunked"}, false, "close"},
        {{"GET /metrics HTTP/1.1"}, false, "close"},  // refused: no Host
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.back());
        // Parsed once and answered twice, so both answers below start from the same keepAlive.
        const HttpRequest request = ParseHttpRequest(Head(c.lines));
        EXPECT_EQ(request.keepAlive, c.keepAlive);
        // An open 1.1 connection needs no field, since staying open is its default; a 1.0 client
        // has to be told keep-alive, or it would expect the connection to close.
        EXPECT_EQ(
            Header(AnswerHttpRequest(request, OneModule, Access::Allowed, true), "Connection"),
            c.connection);
        // With these arguments the answer says close in each case, also where the request itself
        // asked to stay open.
        EXPECT_EQ(
            Header(AnswerHttpRequest(request, OneModule, Access::Refused, false), "Connection"),
            "close");
    }
}

TEST(HttpExchange, AnswersCarryTheFactsInTheirForm) {
    const std::string metrics =
        AnswerHttpRequest(Head({"GET /metrics HTTP/1.1", "Host: x"}), OneModule);
    EXPECT_EQ(Header(metrics, "Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    // The line ends on both sides make this a match of one complete sample line, so the value is
    // exactly 2 and not the start of a longer number.
    EXPECT_NE(Body(metrics).find(
                  "\nkorvane_module_restart_requests_total{module=\"MOD_PICK\",program=\"pick_ew\","
                  "input_file=\"pick.d\"} 2\n"),
              std::string::npos);

    const std::string status =
        AnswerHttpRequest(Head({"GET /status.json HTTP/1.1", "Host: x"}), OneModule);
    EXPECT_EQ(Header(status, "Content-Type"), "application/json");
    // parse throws on malformed text, so a body that is not one complete JSON document fails here.
    const nlohmann::json json = nlohmann::json::parse(Body(status));
    EXPECT_EQ(json.at("korvane").at("version"), "1.0.0");
    EXPECT_EQ(json.at("modules").at(0).at("restart_requests_total"), 2);

    const std::string refused =
        AnswerHttpRequest(Head({"PUT /metrics HTTP/1.1", "Host: x"}), OneModule);
    // HTTP requires a 405 answer to name the methods that are allowed.
    EXPECT_EQ(Header(refused, "Allow"), "GET, HEAD");
    EXPECT_EQ(Body(refused), "405 Method Not Allowed\n");
}

// The status page stands alone: it loads nothing from anywhere, may run
// only its own script, fetches only from the listener, and cannot be framed.
TEST(HttpExchange, StatusPageIsSelfContainedAndReadOnly) {
    const std::string answer = AnswerHttpRequest(Head({"GET / HTTP/1.1", "Host: x"}), OneModule);
    EXPECT_EQ(Header(answer, "Content-Type"), "text/html; charset=utf-8");
    const std::string policy = Header(answer, "Content-Security-Policy");
    // default-src 'none' forbids each kind of load that has no directive of its own, so the page
    // could not fetch its status without connect-src 'self'. Framing does not fall back to
    // default-src and needs frame-ancestors.
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("connect-src 'self'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
    EXPECT_EQ(Header(answer, "X-Content-Type-Options"), "nosniff");
    const std::string page = Body(answer);
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    // The address is built relative to the page, which also drops a query: from /?refresh=1 it
    // leads to /status.json.
    EXPECT_NE(page.find("new URL(\"status.json\", location.href)"), std::string::npos);
    // A plain search for substrings in the whole page, so even a comment or a namespace containing
    // "http:" fails. The blank in " src=" keeps to attributes of that name.
    for (const char* outside : {"http:", "https:", " src=", "<link", "<form", "<iframe", "@import",
                                "url(", "method: \"POST\""}) {
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    }
}

TEST(HttpExchange, FactsAreReadOnlyForAnAnswerThatShowsThem) {
    int reads = 0;
    // Captures by reference, so the count arrives here even if the function object is copied on
    // its way to the call.
    auto counted = [&] {
        ++reads;
        return OneModule();
    };
    AnswerHttpRequest(Head({"GET /nothing HTTP/1.0"}), counted);
    AnswerHttpRequest(Head({"junk"}), counted);
    AnswerHttpRequest(Head({"GET / HTTP/1.0"}), counted);  // the page reads them itself
    // An unknown path, a malformed request and the page itself must all be answered without
    // reading the facts.
    EXPECT_EQ(reads, 0);
    AnswerHttpRequest(Head({"GET /metrics HTTP/1.0"}), counted);
    // Exactly one read per answer, so all the samples in it come from the same moment.
    EXPECT_EQ(reads, 1);
}

TEST(MetricsSettings, ListenerIsOffUnlessSwitchedOn) {
    // An empty file means off, and another key in the section does not switch it on. Section and
    // key names match in any case, but Enabled in another section does not count.
    const std::pair<const char*, bool> cases[] = {
        {"", false},
        {"[Metrics]\nPort=0\n", false},
        {"[Metrics]\nEnabled=False\n", false},
        {"[Metrics]\nEnabled=0\n", false},
        {"[Metrics]\nEnabled=True\n", true},
        {"[metrics]\nenabled=true\n", true},
        {"[IpServer]\nEnabled=True\n", false},
    };
    const std::string path = testing::TempDir() + "/metrics-settings-" + std::to_string(getpid());
    for (const auto& [text, enabled] : cases) {
        SCOPED_TRACE(text);
        // Truncated for each case, so nothing of the previous text remains; the unnamed stream
        // closes at the end of the statement, before the settings are read.
        std::ofstream(path, std::ios::trunc) << text;
        // A new object for each case, so no value read for an earlier text can carry over.
        IniFile file;
        file.SetFilename(path);
        EXPECT_EQ(Enabled(file), enabled);
    }
    std::remove(path.c_str());
}

}  // namespace
}  // namespace korvane::metrics
