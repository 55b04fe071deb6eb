// Requests per second against the loopback test server: VocaroCL opening a
// connection per request, beside requests sent on one connection held open
// with keepalive (setters and VocaroC, the only way to ask for keepalive).
// Compare the two items_per_second figures of one run.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "testserver.h"
#include "vocaro.h"

namespace {

void Quiet(const char*, VocaroClient*) {}

std::unique_ptr<vts::Server> StartServer() {
    auto server = std::make_unique<vts::Server>(
        vts::Script("request\nline Note *Request received\neot\nloop\n"));
    server->Start();
    return server;
}

void BM_VocaroCL_NewConnection(benchmark::State& state) {
    auto server = StartServer();
    std::string service = std::to_string(server->port());
    InitVocaroDLL(nullptr);
    for (auto _ : state) {
        int status = VocaroCL("-i Ops -m 'test page'", "127.0.0.1", service.c_str(), nullptr, 1, 1,
                              5, 5, Quiet);
        if (status != 0) {
            state.SkipWithError("request failed");
            break;
        }
    }
    CloseVocaroDLL();
    state.SetItemsProcessed(state.iterations());
}

void BM_VocaroC_KeepAlive(benchmark::State& state) {
    auto server = StartServer();
    std::string options =
        "-i Ops -m 'test page' -host 127.0.0.1 -service " + std::to_string(server->port());
    InitVocaroDLL(nullptr);
    for (auto _ : state) {
        SetCLOptions(options.c_str());
        SetBooleanOption(4);  // keepalive
        if (VocaroC(1, 1, 5, 5, Quiet) != 0) {
            state.SkipWithError("request failed");
            break;
        }
    }
    VocaroCancel();
    CloseVocaroDLL();
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_VocaroCL_NewConnection)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_VocaroC_KeepAlive)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
