// vocaro-testserver: a loopback stand-in for the alert server. Prints
// "listening 127.0.0.1:PORT", then each decoded request as one JSON line, and
// answers with the lines of a script.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "testserver.h"

namespace {

const char* const kUsage =
    "usage: vocaro-testserver [--port N] [--script FILE] [--connections N] [--hex]\n"
    "  --port N         port on 127.0.0.1 (default 0: an ephemeral port)\n"
    "  --script FILE    reply script (default: request, one Note line, EOT)\n"
    "  --connections N  exit after N connections (default 0: until SIGINT/SIGTERM)\n"
    "  --hex            include the request's bytes in hex in its JSON\n"
    "Script steps, one per line (# starts a comment):\n"
    "  request            read one request and print it as JSON\n"
    "  line TEXT          send TEXT as one line, e.g. \"line Note *queued\"\n"
    "  eot                send the end-of-transmission line\n"
    "  delay SECONDS      wait\n"
    "  announce N TEXT    announce N bytes but send only TEXT\n"
    "  long N [C]         send one line of N copies of C (default X)\n"
    "  drip SECONDS TEXT  send the line one byte every SECONDS\n"
    "  reset              close abruptly (TCP reset)\n"
    "  close              close the connection\n"
    "  loop               start again from the top while requests keep coming\n";

// Set before the signal handlers are installed, because OnSignal receives nothing but the signal
// number and has no other way to reach the server.
vts::Server* gServer = nullptr;
bool gHex = false;

void OnSignal(int) {
    if (gServer != nullptr) {
        gServer->Stop();  // only sets the stop flag when called on the serving thread
    }
}

void PrintRequest(const nlohmann::json& request) {
    if (gHex) {
        // std::endl flushes, so a program reading this output through a pipe sees each request as
        // it arrives.
        std::cout << vts::JsonLine(request) << std::endl;
        return;
    }
    // The argument is const, so the hex entry is removed from a copy.
    nlohmann::json shown = request;
    shown.erase("hex");
    std::cout << vts::JsonLine(shown) << std::endl;
}

// Accepts text only if the whole of it is a decimal number within low..high, and leaves *value
// alone otherwise. "80x" fails because parsing stops at the x, and "" fails because end never
// moves.
bool Number(const char* text, int low, int high, int* value) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    // strtol clamps an overflowing number to the limits of long, so the range test turns that away
    // too.
    if (end == text || *end != '\0' || v < low || v > high) {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    int port = 0;
    int connections = 0;
    std::vector<vts::Step> script = vts::DefaultScript();
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool has_value = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--hex") {
            gHex = true;
        } else if (arg == "--port" && has_value && Number(argv[i + 1], 0, 65535, &port)) {
            ++i;
        } else if (arg == "--connections" && has_value &&
                   Number(argv[i + 1], 0, 1000000000, &connections)) {
            ++i;
        } else if (arg == "--script" && has_value) {
            // The increment consumes the file name, so argv[i] names the file in both messages
            // below.
            std::ifstream in(argv[++i]);
            std::string error;
            if (!in) {
                std::cerr << "vocaro-testserver: cannot read " << argv[i] << "\n";
                return 2;
            }
            // ParseScript empties the vector first, so a file replaces the default script, and
            // with several --script options the last one counts.
            if (!vts::ParseScript(in, &script, &error)) {
                std::cerr << "vocaro-testserver: " << argv[i] << ": " << error << "\n";
                return 2;
            }
        } else {
            std::cerr << "vocaro-testserver: bad argument: " << arg << "\n" << kUsage;
            return 2;
        }
    }
    try {
        // The constructor already binds and listens, so the port printed below is real, and
        // clients connecting before Run starts wait in the backlog.
        vts::Server server(script, port);
        gServer = &server;
        struct sigaction stop {};
        stop.sa_handler = OnSignal;
        sigaction(SIGINT, &stop, nullptr);
        sigaction(SIGTERM, &stop, nullptr);
        // Without this, writing to a standard output whose reader has gone would kill the process.
        signal(SIGPIPE, SIG_IGN);
        std::cout << "listening 127.0.0.1:" << server.port() << std::endl;
        server.Run(connections, PrintRequest);
        gServer = nullptr;
    } catch (const std::exception& e) {
        // A failed bind or listen ends up here with exit code 1, while bad arguments and scripts
        // give 2.
        std::cerr << "vocaro-testserver: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
