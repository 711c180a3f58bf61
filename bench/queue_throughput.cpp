// One run of the queue against the real daemon: `--tasks` `true` tasks added over one connection
// to the default group with `--parallel` slots, on top of a state file holding `--finished`
// finished tasks, until all are done. Then, on that state: Add round trips (stashed tasks, so
// nothing runs), Status round trips with and without Nagle's algorithm on the client, and the
// daemon's peak resident memory. Prints one `name=value` per line; bench/queue_throughput.sh
// runs it beside its peers.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/support/client.hpp"
#include "finished_tasks.hpp"
#include "e2e/support/daemon.hpp"
#include "support/temp_dir.hpp"
#include "vemto_lib/state_file/state_json.hpp"

namespace {

using namespace vemto::e2e;
using Clock = std::chrono::steady_clock;

struct Options {
    int tasks = 1000;
    int parallel = 8;
    int finished = 0;
    int round_trips = 200;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int index = 1; index + 1 < argc; index += 2) {
        const std::string_view name = argv[index];
        const int value = std::atoi(argv[index + 1]);
        if (name == "--tasks") {
            options.tasks = value;
        } else if (name == "--parallel") {
            options.parallel = value;
        } else if (name == "--finished") {
            options.finished = value;
        } else if (name == "--round-trips") {
            options.round_trips = value;
        } else {
            std::cerr << "unknown option " << name << '\n';
            std::exit(2);
        }
    }
    return options;
}

// A state file as a daemon that has run `finished` tasks leaves it. Returns the bytes the state
// takes in memory.
std::size_t write_initial_state(const DaemonHome& home, const Options& options) {
    const std::size_t heap_before = ::mallinfo2().uordblks;
    vemto_lib::task::State state;
    state.groups.emplace("default",
                         vemto_lib::task::Group{vemto_lib::task::GroupRunState::Running,
                                                static_cast<std::uint64_t>(options.parallel)});
    add_finished_tasks(state, options.finished, home.root());
    const std::size_t in_memory = ::mallinfo2().uordblks - heap_before;
    std::filesystem::create_directories(home.vemto_directory());
    vemto_test::write_file(home.state_file(),
                           vemto_lib::state_file::write_state_json(state).value());
    return in_memory;
}

// The bytes the state in the file takes in memory once read.
std::size_t in_memory_size_of_state_file(const DaemonHome& home) {
    const std::string document = vemto_test::read_file(home.state_file());
    const std::size_t heap_before = ::mallinfo2().uordblks;
    const auto state = vemto_lib::state_file::read_state_json(document).value();
    return ::mallinfo2().uordblks - heap_before;
}

std::size_t occurrences(const Bytes& bytes, std::string_view text) {
    std::size_t count = 0;
    for (auto at = bytes.begin();
         (at = std::search(at, bytes.end(), text.begin(), text.end())) != bytes.end();
         at += static_cast<std::ptrdiff_t>(text.size())) {
        ++count;
    }
    return count;
}

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

std::unique_ptr<Client> connected(const DaemonHome& home,
                                  Client::Nagle nagle = Client::Nagle::off) {
    auto client = Client::connect(home, nagle);
    if (!client) {
        std::cerr << "cannot connect to the daemon\n";
        std::exit(1);
    }
    return client;
}

Bytes answer(Client& client, const Bytes& request) {
    auto answered = client.request_frame(request);
    if (!answered) {
        std::cerr << "no answer\n";
        std::exit(1);
    }
    return std::move(*answered);
}

double round_trip_p50(Client& client, const Bytes& request, int count) {
    std::vector<double> times;
    for (int index = 0; index < count; ++index) {
        const auto start = Clock::now();
        answer(client, request);
        times.push_back(milliseconds_since(start));
    }
    return median(times);
}

// The peak resident set of a process, in MiB.
double peak_rss_mib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            return std::stod(line.substr(6)) / 1024;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    DaemonHome home;
    const std::size_t state_in_memory = write_initial_state(home, options);
    const auto state_bytes = std::filesystem::file_size(home.state_file());
    DaemonProcess daemon(home, DaemonProcess::config_arguments(home));
    if (!daemon.wait_listening()) {
        std::cerr << daemon.standard_error();
        return 1;
    }

    auto client = connected(home);
    const Bytes add = add_request("true", home.root());
    const Bytes status = status_request();
    // The delayed-ACK wait shows best on a small answer: Status of the state as it starts.
    auto nagle_client = connected(home, Client::Nagle::on);
    const double initial_nagle_status_p50 =
        round_trip_p50(*nagle_client, status, options.round_trips / 4);
    const auto start = Clock::now();
    for (int task = 0; task < options.tasks; ++task) {
        answer(*client, add);
    }
    const double added_ms = milliseconds_since(start);
    // Done when every task is; the daemon answers while tasks run.
    const auto all_tasks = static_cast<std::size_t>(options.finished + options.tasks);
    while (true) {
        const Bytes state = answer(*client, status);
        if (occurrences(state, "Done") >= all_tasks) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double run_ms = milliseconds_since(start);

    const Bytes stashed = add_request("true", home.root(), AddOptions{.stashed = true});
    const double add_p50 = round_trip_p50(*client, stashed, options.round_trips);
    const double status_p50 = round_trip_p50(*client, status, options.round_trips / 4);
    const double nagle_status_p50 = round_trip_p50(*nagle_client, status, options.round_trips / 4);

    const double peak_rss = peak_rss_mib(daemon.pid());
    // The state the daemon ends with holds every task of the run too.
    const std::size_t final_state_in_memory = in_memory_size_of_state_file(home);

    std::cout << "finished_tasks=" << options.finished << "\n"
              << "initial_state_bytes=" << state_bytes << "\n"
              << "initial_state_in_memory_mib=" << state_in_memory / 1048576.0 << "\n"
              << "run_seconds=" << run_ms / 1000 << "\n"
              << "adding_seconds=" << added_ms / 1000 << "\n"
              << "add_p50_ms=" << add_p50 << "\n"
              << "status_p50_ms=" << status_p50 << "\n"
              << "nagle_status_p50_ms=" << nagle_status_p50 << "\n"
              << "initial_nagle_status_p50_ms=" << initial_nagle_status_p50 << "\n"
              << "final_state_in_memory_mib=" << final_state_in_memory / 1048576.0 << "\n"
              << "peak_rss_mib=" << peak_rss << "\n";
    daemon.kill_now();
    return 0;
}
