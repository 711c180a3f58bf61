// Requests per second of Status (with 1,000 tasks in the state) and of Add from 8 concurrent
// clients over TLS against the real daemon, and the rate of complete handshakes (TCP, TLS, the
// secret and the version reply).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <memory>

#include "e2e/support/client.hpp"
#include "e2e/support/daemon.hpp"

namespace {

using namespace vemto::e2e;

constexpr int client_count = 8;
constexpr int tasks_in_state = 1000;

DaemonHome* home = nullptr;

std::unique_ptr<Client> connected_client() {
    auto client = Client::connect(*home);
    if (!client) {
        std::cerr << "cannot connect to the daemon\n";
        std::abort();
    }
    return client;
}

// Stashed tasks never start, so the daemon does nothing but answer.
Bytes stashed_add() {
    return add_request("true", home->root(), AddOptions{.stashed = true});
}

// One client sends `request` again and again, each after the previous answer arrived.
void repeated_requests(benchmark::State& state, const Bytes& request) {
    auto client = connected_client();
    for (auto _ : state) {
        if (!client->request_frame(request)) {
            state.SkipWithError("no answer");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void status_requests(benchmark::State& state) {
    repeated_requests(state, status_request());
}

// Every Add saves the whole state, which grows by one task per request.
void add_requests(benchmark::State& state) {
    repeated_requests(state, stashed_add());
}

void handshakes(benchmark::State& state) {
    for (auto _ : state) {
        auto client = connected_client();
        benchmark::DoNotOptimize(client.get());
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(status_requests)->Threads(client_count)->UseRealTime()->MinTime(2.0);
BENCHMARK(add_requests)->Threads(client_count)->UseRealTime()->Iterations(250);
BENCHMARK(handshakes)->Threads(client_count)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    DaemonHome daemon_home;
    home = &daemon_home;
    DaemonProcess daemon(daemon_home, DaemonProcess::config_arguments(daemon_home));
    if (!daemon.wait_listening()) {
        std::cerr << daemon.standard_error();
        return 1;
    }
    {
        auto client = connected_client();
        const Bytes request = stashed_add();
        for (int task = 0; task < tasks_in_state; ++task) {
            client->request(request);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
