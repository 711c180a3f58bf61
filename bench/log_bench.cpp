// Log of one task with a 100 MB log, whole and its last 100 lines, against the real daemon:
// time per request, the daemon's peak memory while serving it, and the slowest Status round trip
// of another client meanwhile.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support/client.hpp"
#include "e2e/support/daemon.hpp"
#include "e2e/support/group_log_requests.hpp"

namespace {

using namespace vemto::e2e;
using namespace std::chrono_literals;

// Random bytes as base64 lines of 76 characters: about 100 MiB of text that compresses poorly,
// so the answer stays large.
constexpr std::string_view log_command = "head -c 78643200 /dev/urandom | base64 -w 76";

DaemonHome* home = nullptr;
pid_t daemon_pid = 0;
std::uint64_t task_id = 0;

std::unique_ptr<Client> connected_client() {
    auto client = Client::connect(*home);
    if (!client) {
        std::cerr << "cannot connect to the daemon\n";
        std::abort();
    }
    return client;
}

std::string proc_status_path() {
    return "/proc/" + std::to_string(daemon_pid) + "/status";
}

// A field of the daemon's /proc status in KiB ("VmHWM", "VmRSS").
double daemon_memory_mib(std::string_view field) {
    std::ifstream status(proc_status_path());
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field) && line[field.size()] == ':') {
            return std::stod(line.substr(field.size() + 1)) / 1024.0;
        }
    }
    return 0;
}

// Starts the peak resident size afresh from the current one.
void reset_daemon_peak_memory() {
    std::ofstream("/proc/" + std::to_string(daemon_pid) + "/clear_refs") << "5";
}

// Another client's Status round trips, timed in a process of its own so that nothing of this
// process (the large answers it receives) slows it, until it is stopped.
class StatusProbe {
  public:
    StatusProbe() {
        if (::pipe(stop_pipe_) != 0 || ::pipe(result_pipe_) != 0) {
            std::abort();
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(stop_pipe_[1]);
            ::close(result_pipe_[0]);
            run();
            ::_exit(0);
        }
        ::close(stop_pipe_[0]);
        ::close(result_pipe_[1]);
    }
    ~StatusProbe() { stop(); }

    void stop() {
        if (pid_ <= 0) {
            return;
        }
        ::close(stop_pipe_[1]);
        double round_trip = 0;
        while (::read(result_pipe_[0], &round_trip, sizeof round_trip) == sizeof round_trip) {
            round_trips_ms_.push_back(round_trip);
        }
        ::close(result_pipe_[0]);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

    // After stop(): the slowest round trip and the 99th percentile, in milliseconds.
    void report(benchmark::State& state) {
        std::sort(round_trips_ms_.begin(), round_trips_ms_.end());
        const std::size_t count = round_trips_ms_.size();
        state.counters["status_round_trips"] = static_cast<double>(count);
        state.counters["status_slowest_ms"] = count > 0 ? round_trips_ms_.back() : 0;
        state.counters["status_p99_ms"] = count > 0 ? round_trips_ms_[count * 99 / 100] : 0;
        state.counters["status_over_50ms"] = static_cast<double>(
            std::count_if(round_trips_ms_.begin(), round_trips_ms_.end(),
                          [](double ms) { return ms > 50; }));
    }

  private:
    // In the probe process: round trips until the stop pipe closes, then their times.
    void run() {
        auto client = connected_client();
        const Bytes request = status_request();
        std::vector<double> round_trips;
        pollfd stop{stop_pipe_[0], POLLIN, 0};
        while (::poll(&stop, 1, 0) == 0) {
            const auto start = std::chrono::steady_clock::now();
            if (!client->request_frame(request)) {
                std::cerr << "Status got no answer\n";
                std::abort();
            }
            round_trips.push_back(std::chrono::duration<double, std::milli>(
                                      std::chrono::steady_clock::now() - start)
                                      .count());
            std::this_thread::sleep_for(2ms);
        }
        for (const double round_trip : round_trips) {
            if (::write(result_pipe_[1], &round_trip, sizeof round_trip) != sizeof round_trip) {
                break;
            }
        }
    }

    int stop_pipe_[2] = {-1, -1};
    int result_pipe_[2] = {-1, -1};
    pid_t pid_ = 0;
    std::vector<double> round_trips_ms_;
};

void log_of_large_task(benchmark::State& state, std::optional<std::uint64_t> lines) {
    auto client = connected_client();
    const Bytes request = log_request(std::vector<std::uint64_t>{task_id}, true, lines);
    const double resident_before = daemon_memory_mib("VmRSS");
    reset_daemon_peak_memory();
    std::size_t answer_bytes = 0;
    StatusProbe probe;
    for (auto _ : state) {
        if (!client->send_frame(request)) {
            state.SkipWithError("request not sent");
            break;
        }
        auto answer = client->receive_frame(120s);
        if (!answer) {
            state.SkipWithError("no answer");
            break;
        }
        answer_bytes = answer->size();
    }
    state.counters["answer_MiB"] = answer_bytes / 1048576.0;
    state.counters["daemon_rss_before_MiB"] = resident_before;
    state.counters["daemon_peak_rss_MiB"] = daemon_memory_mib("VmHWM");
    probe.stop();
    probe.report(state);
}

// The same probe with no Log request running: what the machine gives without the load.
void status_alone(benchmark::State& state) {
    StatusProbe probe;
    for (auto _ : state) {
        std::this_thread::sleep_for(5s);
    }
    probe.stop();
    probe.report(state);
}

void log_whole(benchmark::State& state) {
    log_of_large_task(state, std::nullopt);
}
void log_last_100_lines(benchmark::State& state) {
    log_of_large_task(state, 100);
}

BENCHMARK(status_alone)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(log_whole)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(log_last_100_lines)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(50);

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
    daemon_pid = daemon.pid();
    {
        auto client = connected_client();
        auto added = client->request(add_request(log_command, daemon_home.root()));
        const auto* id = added ? field(response_body(*added), "task_id") : nullptr;
        if (id == nullptr) {
            std::cerr << "the task was not added\n" << daemon.standard_error();
            return 1;
        }
        task_id = std::get<vemto_lib::cbor::Integer>(id->data).argument;
        const bool done = eventually(
            [&] {
                auto status = client->request(status_request());
                return status && task_status(*status, task_id) == "Done";
            },
            120s);
        if (!done) {
            std::cerr << "the task did not end\n";
            return 1;
        }
    }
    std::cerr << "log size: " << std::filesystem::file_size(daemon_home.task_log(task_id))
              << " bytes\n";
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
