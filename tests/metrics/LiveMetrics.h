// What the live metrics tests share: files read as they are and rewritten,
// children stopped together, free ports, the stand-in's children, one HTTP
// GET through Qt, one plain exchange over TCP, and the ports Korvane's log
// names for its listeners.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Process.h"
#include "Until.h"

namespace livemetrics {

namespace fs = std::filesystem;

inline std::string ReadAll(const fs::path& path) {
    return livetest::ReadText(path.string());
}

// Replaces every match of the pattern in the file's text.
inline void Rewrite(const fs::path& path, const std::string& pattern,
                    const std::string& replacement) {
    const std::string text = std::regex_replace(ReadAll(path), std::regex(pattern), replacement);
    std::ofstream(path, std::ios::trunc) << text;
}

// Asks every one of the children to stop at once, then waits for them all
// within the time, killing the group of any still running; sets each pid to -1.
inline void StopAll(const std::vector<pid_t*>& pids, int seconds) {
    for (pid_t* pid : pids) {
        if (*pid > 0 && livetest::WaitFor(*pid, 0) != -1) {
            *pid = -1;  // ended already, and reaped now
        } else if (*pid > 0) {
            kill(*pid, SIGTERM);
        }
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (pid_t* pid : pids) {
        if (*pid <= 0) {
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(
            end - std::chrono::steady_clock::now());
        if (livetest::WaitFor(*pid, std::max<int>(0, static_cast<int>(left.count()))) == -1) {
            kill(-*pid, SIGKILL);
            livetest::WaitFor(*pid, 5);
        }
        *pid = -1;
    }
}

// A port nobody listens on just now.
inline int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

// The process ids of the children of parent whose command line holds text.
inline std::vector<pid_t> ChildrenWith(pid_t parent, const std::string& text) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = ReadAll(entry.path() / "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        std::string cmdline = ReadAll(entry.path() / "cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (ppid == parent && cmdline.find(text) != std::string::npos) {
            found.push_back(std::stoi(name));
        }
    }
    return found;
}

struct Answer {
    int status = 0;  // HTTP status, 0 when there was no answer
    std::string body;
};

// One GET through Qt's network access, on a loop of its own.
inline Answer Get(const QUrl& url) {
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setTransferTimeout(10000);
    QNetworkReply* reply = network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll().toStdString();
    reply->deleteLater();
    return answer;
}

// Sends the text to the loopback port and reads the answer until the server
// closes (at most `seconds` of silence); "" when nothing came.
inline std::string Exchange(int port, const std::string& text, int seconds = 10) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size())) {
        char buffer[4096];
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            answer.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return answer;
}

// The port Korvane's log in that folder names for the listener ("Metrics",
// "Remote status"), 0 before it is known.
inline int LoggedPort(const fs::path& logFolder, const std::string& listener) {
    const std::regex line(listener + " server listening on 127\\.0\\.0\\.1:([0-9]+)");
    if (!fs::exists(logFolder)) {
        return 0;
    }
    for (const auto& entry : fs::directory_iterator(logFolder)) {
        std::smatch match;
        const std::string text = ReadAll(entry.path());
        if (std::regex_search(text, match, line)) {
            return std::stoi(match[1]);
        }
    }
    return 0;
}

// A URL on this machine's loopback address with its query percent-encoded.
inline QUrl LocalUrl(int port, const std::string& path,
                     const std::vector<std::pair<std::string, std::string>>& query = {}) {
    QUrl url(QString::fromStdString("http://127.0.0.1:" + std::to_string(port) + path));
    std::string items;
    for (const auto& [key, value] : query) {
        items += (items.empty() ? "" : "&") + key + "=" +
                 QUrl::toPercentEncoding(QString::fromStdString(value)).toStdString();
    }
    if (!items.empty()) {
        url.setQuery(QString::fromStdString(items), QUrl::StrictMode);
    }
    return url;
}

// Starts a server on a free port (its command line from args(port)), its
// output in the file; true once GET readyPath answers 200. Tried again on
// another port when the one chosen was taken meanwhile.
inline bool StartOnFreePort(const std::function<std::vector<std::string>(int port)>& args,
                            const std::string& readyPath, const fs::path& output, pid_t& pid,
                            int& port) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        port = FreePort();
        pid = livetest::Spawn(args(port), output.string());
        if (pid <= 0) {
            return false;
        }
        const bool ready = livetest::Until(60, [&] {
            if (livetest::WaitFor(pid, 0) != -1) {
                pid = -1;
                return true;
            }
            return Get(LocalUrl(port, readyPath)).status == 200;
        });
        if (ready && pid > 0) {
            return true;
        }
        livetest::Stop(pid, 10);
    }
    return false;
}

// Prometheus's answer to an instant query, as it gave it.
inline nlohmann::json PromQuery(int port, const std::string& expression) {
    const Answer answer = Get(LocalUrl(port, "/api/v1/query", {{"query", expression}}));
    if (answer.status != 200) {
        return nlohmann::json::object();
    }
    return nlohmann::json::parse(answer.body, nullptr, false);
}

// The single value of an instant query's answer, or an empty text.
inline std::string OneValue(const nlohmann::json& answer) {
    if (!answer.is_object() || answer.value("status", "") != "success") {
        return "";
    }
    const nlohmann::json& result = answer.at("data").at("result");
    return result.size() == 1 ? result[0].at("value").at(1).get<std::string>() : "";
}

// The queries of the shipped dashboard's panels, each with its panel's title
// and every Korvane selected.
inline std::vector<std::pair<std::string, std::string>> DashboardQueries(const fs::path& source) {
    std::vector<std::pair<std::string, std::string>> queries;
    const nlohmann::json dashboard =
        nlohmann::json::parse(ReadAll(source / "docs/grafana/korvane.json"));
    for (const nlohmann::json& panel : dashboard.at("panels")) {
        for (const nlohmann::json& target : panel.value("targets", nlohmann::json::array())) {
            queries.emplace_back(panel.at("title").get<std::string>(),
                                 std::regex_replace(target.at("expr").get<std::string>(),
                                                    std::regex("\\$instance"), ".*"));
        }
    }
    return queries;
}

// Runs every query of the shipped dashboard through the Prometheus on that
// port; returns what is wrong with them: a query Prometheus refuses, or one
// that finds no series though the tests' installations have what it draws.
inline std::vector<std::string> DashboardFaults(int port, const fs::path& source) {
    // What the tests' installations lack: watched directories (and so drives),
    // mailers, rings declared quiet and a listener with TLS.
    static const char* const kAbsent[] = {"watched_directory", "korvane_mail_", "korvane_drive_",
                                          "quiet_by_design", "tls_certificate"};
    std::vector<std::string> faults;
    for (const auto& [title, expression] : DashboardQueries(source)) {
        const nlohmann::json result = PromQuery(port, expression);
        const bool mayBeEmpty = std::any_of(std::begin(kAbsent), std::end(kAbsent),
                                            [&text = expression](const char* what) {
                                                return text.find(what) != std::string::npos;
                                            });
        if (result.value("status", "") != "success") {
            faults.push_back(title + ": " + expression + " " + result.dump());
        } else if (!mayBeEmpty && result.at("data").at("result").empty()) {
            faults.push_back(title + ": no series for " + expression);
        }
    }
    return faults;
}

// The faults that remain once the dashboard's queries have had `limit` to find
// their series (an alert appears at the rules' next evaluation).
inline std::vector<std::string> SettledDashboardFaults(int port, const fs::path& source,
                                                       kvtest::Limit limit = 30) {
    std::vector<std::string> faults;
    kvtest::Until(limit, [&] {
        faults = DashboardFaults(port, source);
        return faults.empty();
    });
    return faults;
}

}  // namespace livemetrics
