// What a scrape costs over TLS against plain HTTP: a child process runs two
// metrics listeners (the listener Korvane runs, on facts of MODULES made-up
// modules), one plain and one with TLS (a certificate of a CA made for the
// run), and this process scrapes GET /metrics from them through libcurl, in
// turn: plain on a kept connection, TLS on a kept connection, and TLS on a
// new connection each time (what every scrape cost before keep-alive). Each
// scrape is timed on the wall clock, and the listener's CPU time for it is
// read from the child's scheduler statistics. Prints, per way, the median and
// the 10th and 90th percentiles, then the ratios of the medians, TLS kept to
// plain kept being the figure to hold within 2.
//
//   bench_scrape [SCRAPES] [MODULES]
#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../tests/metrics/TestCertificates.h"
#include "metrics/MetricsEndpoint.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

korvane::metrics::Facts MadeUpFacts(int modules) {
    korvane::metrics::Facts facts;
    facts.version = "bench";
    facts.installation = "INST_BENCH";
    facts.identity = "Bench Korvane";
    facts.host = "bench";
    for (int m = 0; m < modules; ++m) {
        korvane::metrics::ModuleFacts module;
        module.module = "MOD_" + std::to_string(m);
        module.program = "kv-module";
        module.inputFile = "mod" + std::to_string(m) + ".d";
        module.up = true;
        module.heartbeatAgeSeconds = m % 30;
        facts.modules.push_back(module);
    }
    for (int r = 0; r < 10; ++r) {
        facts.rings.push_back({"RING_" + std::to_string(r), 1000u * r, 100000u * r, r, true, ""});
    }
    return facts;
}

// The child: both listeners on any free ports, told to the parent through
// the pipe, then the event loop until the parent ends it.
[[noreturn]] void RunListeners(const fs::path& dir, int modules, int out) {
    int argc = 1;
    char name[] = "bench_scrape_listener";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const korvane::metrics::Facts facts = MadeUpFacts(modules);
    auto start = [&](const std::string& file, const std::string& web) {
        std::ofstream(dir / file) << "[Metrics]\nPort=0\n";
        korvane::metrics::MetricsListener::Options options;
        options.settingsFile = (dir / file).string();
        options.webConfigPath = web;
        options.problem = [](const std::string& line) {
            std::fprintf(stderr, "listener: %s\n", line.c_str());
        };
        return std::make_unique<korvane::metrics::MetricsListener>(
            [](const std::string&) {}, [&facts] { return facts; }, std::move(options));
    };
    std::ofstream(dir / "web.yml")
        << "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";
    const auto plain = start("plain.ini", "");
    const auto tls = start("tls.ini", (dir / "web.yml").string());
    const std::string ports =
        std::to_string(plain->Port()) + " " + std::to_string(tls->Port()) + "\n";
    if (::write(out, ports.data(), ports.size()) != static_cast<ssize_t>(ports.size())) {
        _exit(1);
    }
    ::close(out);
    app.exec();
    _exit(0);
}

// The child's CPU time so far, in seconds (its main thread serves), read
// once it sleeps again: the count of a running thread lags behind.
double CpuSeconds(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    for (int i = 0; i < 100000; ++i) {
        std::ifstream stat(proc + "/stat");
        const std::string text((std::istreambuf_iterator<char>(stat)), {});
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'R') {
            break;
        }
    }
    std::ifstream in(proc + "/schedstat");
    double nanoseconds = 0;
    in >> nanoseconds;
    return nanoseconds / 1e9;
}

std::size_t Discard(char*, std::size_t size, std::size_t count, void* bytes) {
    *static_cast<std::size_t*>(bytes) += size * count;
    return size * count;
}

struct Way {
    const char* name = "";
    CURL* curl = nullptr;
    std::vector<double> wall;
    std::vector<double> cpu;
    std::size_t bytes = 0;
    long connections = 0;  // opened for its scrapes
};

double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[static_cast<std::size_t>(p * (values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    const int scrapes = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int modules = argc > 2 ? std::atoi(argv[2]) : 100;
    const fs::path dir = fs::temp_directory_path() / ("bench-scrape-" + std::to_string(getpid()));
    fs::create_directories(dir);
    if (!testcerts::Make(dir)) {
        std::fprintf(stderr, "openssl failed; see %s/openssl.out\n", dir.c_str());
        return 1;
    }
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return 1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        RunListeners(dir, modules, pipeFds[1]);
    }
    ::close(pipeFds[1]);
    char text[64] = {};
    const ssize_t got = ::read(pipeFds[0], text, sizeof text - 1);
    ::close(pipeFds[0]);
    int plainPort = 0;
    int tlsPort = 0;
    if (got <= 0 || std::sscanf(text, "%d %d", &plainPort, &tlsPort) != 2 || plainPort == 0 ||
        tlsPort == 0) {
        std::fprintf(stderr, "the listeners did not start\n");
        ::kill(child, SIGTERM);
        ::waitpid(child, nullptr, 0);
        return 1;
    }

    curl_global_init(CURL_GLOBAL_DEFAULT);
    Way ways[3];
    ways[0].name = "plain, kept connection";
    ways[1].name = "TLS, kept connection";
    ways[2].name = "TLS, new connection";
    const std::string ca = (dir / "ca.crt").string();
    for (int i = 0; i < 3; ++i) {
        Way& way = ways[i];
        way.curl = curl_easy_init();
        const std::string url = (i == 0 ? "http://127.0.0.1:" : "https://127.0.0.1:") +
                                std::to_string(i == 0 ? plainPort : tlsPort) + "/metrics";
        curl_easy_setopt(way.curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(way.curl, CURLOPT_CAINFO, ca.c_str());
        curl_easy_setopt(way.curl, CURLOPT_WRITEFUNCTION, Discard);
        curl_easy_setopt(way.curl, CURLOPT_WRITEDATA, &way.bytes);
        curl_easy_setopt(way.curl, CURLOPT_FORBID_REUSE, i == 2 ? 1L : 0L);
        curl_easy_setopt(way.curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);  // a full handshake each time
    }
    bool ok = true;
    for (int s = 0; s < scrapes && ok; ++s) {
        for (int k = 0; k < 3; ++k) {
            Way& way = ways[(s + k) % 3];  // no way always first
            const double cpuBefore = CpuSeconds(child);
            const auto start = Steady::now();
            long status = 0;
            ok = curl_easy_perform(way.curl) == CURLE_OK &&
                 curl_easy_getinfo(way.curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
                 status == 200;
            way.wall.push_back(std::chrono::duration<double>(Steady::now() - start).count());
            way.cpu.push_back(CpuSeconds(child) - cpuBefore);
            long connects = 0;
            curl_easy_getinfo(way.curl, CURLINFO_NUM_CONNECTS, &connects);
            way.connections += connects;
        }
    }
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    fs::remove_all(dir);
    if (!ok) {
        std::fprintf(stderr, "a scrape failed\n");
        return 1;
    }

    std::printf("%d scrapes of /metrics (%zu bytes, %d modules) each way, in turn\n", scrapes,
                ways[0].bytes / static_cast<std::size_t>(scrapes), modules);
    std::printf("%-24s %28s %36s %12s\n", "", "wall ms: median [p10..p90]",
                "listener CPU ms: median [p10..p90]", "connections");
    for (const Way& way : ways) {
        std::printf("%-24s %10.3f [%6.3f..%7.3f] %18.3f [%6.3f..%7.3f] %12ld\n", way.name,
                    1e3 * Percentile(way.wall, 0.5), 1e3 * Percentile(way.wall, 0.1),
                    1e3 * Percentile(way.wall, 0.9), 1e3 * Percentile(way.cpu, 0.5),
                    1e3 * Percentile(way.cpu, 0.1), 1e3 * Percentile(way.cpu, 0.9),
                    way.connections);
    }
    const double plainWall = Percentile(ways[0].wall, 0.5);
    const double keptWall = Percentile(ways[1].wall, 0.5);
    const double freshWall = Percentile(ways[2].wall, 0.5);
    std::printf("TLS kept / plain kept: %.2f (target: within 2)\n", keptWall / plainWall);
    std::printf("TLS new / TLS kept:    %.1f\n", freshWall / keptWall);
    std::printf("listener CPU, TLS kept / plain kept: %.2f\n",
                Percentile(ways[1].cpu, 0.5) / Percentile(ways[0].cpu, 0.5));
    for (Way& way : ways) {
        curl_easy_cleanup(way.curl);
    }
    curl_global_cleanup();
    return 0;
}
