// Unauthenticated clients against the real daemon. With 1,000 TCP connections that never begin
// the handshake: its resident set when idle, while they are open and after they have closed, the
// sockets it held at most, and the Status latency of an authenticated client meanwhile. With
// 1,000 of them, with a trickle of 8 a second for a minute, and with 600 clients that keep
// sending wrong secrets: how long a new client takes to connect, complete its handshake and get a
// Status answer. While one address opens 2,000 silent connections a second: how many clients from
// another address get in when they pause before sending their secret.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

#include "e2e/support/client.hpp"
#include "e2e/support/daemon.hpp"
#include "e2e/support/flood.hpp"
#include "e2e/support/process_readings.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace vemto::e2e;
using Clock = std::chrono::steady_clock;

constexpr std::size_t flood_size = 1000;
// How long the flood is held open once every connection is made.
constexpr auto held_open = std::chrono::seconds(3);
constexpr double mebibyte = 1024.0 * 1024.0;

DaemonHome* home = nullptr;
DaemonProcess* daemon_process = nullptr;

double resident_mebibytes() {
    return static_cast<double>(resident_bytes(daemon_process->pid()).value_or(0)) / mebibyte;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::ranges::sort(values);
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

void handshake_flood(benchmark::State& state) {
    const pid_t pid = daemon_process->pid();
    for (auto _ : state) {
        auto client = Client::connect(*home);
        if (!client) {
            state.SkipWithError("cannot connect to the daemon");
            return;
        }
        const std::size_t sockets_before = open_sockets(pid);
        const double idle = resident_mebibytes();

        SilentConnections flood;
        std::atomic<bool> opened = false;
        std::atomic<bool> open_failed = false;
        std::thread opener([&] {
            open_failed = !flood.open(home->port(), flood_size);
            opened = true;
        });
        std::vector<double> latencies;
        double during = idle;
        std::size_t most_sockets = sockets_before;
        std::optional<Clock::time_point> opened_at;
        while (!opened_at || Clock::now() < *opened_at + held_open) {
            if (!opened_at && opened) {
                opened_at = Clock::now();
            }
            const auto sent = Clock::now();
            if (!client->request_frame(status_request())) {
                state.SkipWithError("Status went unanswered during the flood");
                break;
            }
            latencies.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
            during = std::max(during, resident_mebibytes());
            most_sockets = std::max(most_sockets, open_sockets(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        opener.join();
        if (open_failed) {
            state.SkipWithError("the flood could not connect");
        }

        flood.close_all();
        eventually([&] { return open_sockets(pid) <= sockets_before; }, std::chrono::seconds(30));
        // Whatever the daemon gives back after a flood it has given back by now.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double after = resident_mebibytes();

        state.counters["idle_MiB"] = idle;
        state.counters["flood_MiB"] = during;
        state.counters["flood_above_idle_MiB"] = during - idle;
        state.counters["after_MiB"] = after;
        state.counters["after_above_idle_MiB"] = after - idle;
        state.counters["most_sockets"] = static_cast<double>(most_sockets);
        state.counters["status_count"] = static_cast<double>(latencies.size());
        state.counters["status_p50_ms"] = percentile(latencies, 0.50);
        state.counters["status_p99_ms"] = percentile(latencies, 0.99);
        state.counters["status_max_ms"] = percentile(latencies, 1.0);
    }
}

BENCHMARK(handshake_flood)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Connect, handshake and Status of a new client, in milliseconds; nothing when it failed.
std::optional<double> new_client_latency() {
    const auto started = Clock::now();
    auto client = Client::connect(*home);
    if (!client || !client->request_frame(status_request())) {
        return std::nullopt;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

// New clients one after the other while `flooding` runs, until it returns; their latencies and
// the daemon's resident set at most meanwhile.
template <class Flooding>
void measure_new_clients(benchmark::State& state, Flooding flooding) {
    const double idle = resident_mebibytes();
    std::atomic<bool> flood_over = false;
    std::thread flood([&] {
        flooding();
        flood_over = true;
    });
    std::vector<double> latencies;
    std::size_t failures = 0;
    double during = idle;
    while (!flood_over) {
        if (auto latency = new_client_latency()) {
            latencies.push_back(*latency);
        } else {
            ++failures;
        }
        during = std::max(during, resident_mebibytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    flood.join();
    state.counters["flood_above_idle_MiB"] = during - idle;
    state.counters["new_clients"] = static_cast<double>(latencies.size());
    state.counters["new_client_failures"] = static_cast<double>(failures);
    state.counters["new_client_p50_ms"] = percentile(latencies, 0.50);
    state.counters["new_client_p99_ms"] = percentile(latencies, 0.99);
    state.counters["new_client_max_ms"] = percentile(latencies, 1.0);
}

void new_clients_during_flood(benchmark::State& state) {
    for (auto _ : state) {
        SilentConnections flood;
        measure_new_clients(state, [&] {
            flood.open(home->port(), flood_size);
            std::this_thread::sleep_for(held_open);
        });
        flood.close_all();
    }
}

BENCHMARK(new_clients_during_flood)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void new_clients_during_trickle(benchmark::State& state) {
    constexpr int per_second = 8;
    constexpr auto trickle_time = std::chrono::seconds(60);
    for (auto _ : state) {
        SilentConnections trickle;
        measure_new_clients(state, [&] {
            const auto start = Clock::now();
            for (int opened = 0; Clock::now() < start + trickle_time; ++opened) {
                trickle.open(home->port(), 1);
                std::this_thread::sleep_until(
                    start + (opened + 1) * std::chrono::milliseconds(1000) / per_second);
            }
        });
        trickle.close_all();
    }
}

BENCHMARK(new_clients_during_trickle)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void new_clients_during_wrong_secrets(benchmark::State& state) {
    constexpr std::size_t attackers = 600;
    constexpr auto attack_time = std::chrono::seconds(10);
    for (auto _ : state) {
        std::size_t sent = 0;
        measure_new_clients(state, [&] {
            WrongSecretFlood flood(*home, attackers);
            std::this_thread::sleep_for(attack_time);
            flood.stop();
            sent = flood.secrets_sent();
        });
        state.counters["wrong_secrets_per_s"] =
            static_cast<double>(sent) / std::chrono::duration<double>(attack_time).count();
    }
}

BENCHMARK(new_clients_during_wrong_secrets)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Opens silent connections from 127.0.0.1 at `per_second` for `flood_time`, and returns how many
// it opened. Only the newest stay open; older ones are reset, which leaves no port waiting.
std::size_t open_silent_steadily(int per_second, std::chrono::seconds flood_time) {
    constexpr std::size_t kept_open = 512;
    asio::io_context io;
    std::vector<asio::ip::tcp::socket> open;
    const asio::ip::tcp::endpoint daemon(asio::ip::make_address("127.0.0.1"), home->port());
    const auto start = Clock::now();
    std::size_t opened = 0;
    while (Clock::now() < start + flood_time) {
        asio::ip::tcp::socket socket(io);
        std::error_code error;
        socket.connect(daemon, error);
        if (!error) {
            socket.set_option(asio::socket_base::linger(true, 0), error);
            if (open.size() == kept_open) {
                open.erase(open.begin());
            }
            open.push_back(std::move(socket));
            ++opened;
        }
        std::this_thread::sleep_until(start + (opened + 1) * std::chrono::microseconds(1000000) /
                                                  per_second);
    }
    return opened;
}

// Whether a client from 127.0.0.2 that pauses for `pause` between TLS and its secret completes
// the handshake and gets a Status answer.
bool slow_client_gets_in(std::chrono::milliseconds pause) {
    Client client(*home, Client::Nagle::off, asio::ip::make_address("127.0.0.2"));
    if (!client.tls_connected()) {
        return false;
    }
    std::this_thread::sleep_for(pause);
    return client.send_frame(bytes_of(vemto_test::read_file(home->secret_file()))) &&
           client.receive_frame() == bytes_of("0.32.0") &&
           client.request_frame(status_request()).has_value();
}

void slow_clients_during_steady_flood(benchmark::State& state) {
    constexpr int per_second = 2000;
    constexpr auto flood_time = std::chrono::seconds(20);
    constexpr int attempts = 8;
    for (auto _ : state) {
        std::size_t opened = 0;
        std::thread flood([&] { opened = open_silent_steadily(per_second, flood_time); });
        // Every place is taken by then.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        for (const auto pause : {std::chrono::milliseconds(300), std::chrono::milliseconds(1000)}) {
            int got_in = 0;
            for (int attempt = 0; attempt < attempts; ++attempt) {
                got_in += slow_client_gets_in(pause) ? 1 : 0;
            }
            state.counters["got_in_of_8_after_" + std::to_string(pause.count()) + "ms"] = got_in;
        }
        flood.join();
        state.counters["silent_per_s"] =
            static_cast<double>(opened) / std::chrono::duration<double>(flood_time).count();
    }
}

BENCHMARK(slow_clients_during_steady_flood)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    raise_descriptor_limit();
    DaemonHome daemon_home;
    home = &daemon_home;
    DaemonProcess daemon(daemon_home, DaemonProcess::config_arguments(daemon_home));
    daemon_process = &daemon;
    if (!daemon.wait_listening()) {
        std::cerr << daemon.standard_error();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
