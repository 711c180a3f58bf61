// Pause, Start and Kill of one group of TASKS running `sleep` tasks (the group's parallel
// limit is the task count) against the real daemon, each timed from the request to its answer;
// the daemon holds the state lock for the whole request, so every other client waits as long.
// Pause and Start are repeated ROUNDS times (the median is printed), Kill ends the run.
// Prints one `name=value` per line, in milliseconds; bench/group_control.sh runs it for one task
// and for many, against two builds of the daemon.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/support/client.hpp"
#include "e2e/support/control_requests.hpp"
#include "e2e/support/daemon.hpp"
#include "e2e/support/group_log_requests.hpp"
#include "support/process_fixtures.hpp"

namespace {

using namespace vemto::e2e;
using Clock = std::chrono::steady_clock;

constexpr std::string_view group_name = "bench";

struct Options {
    int tasks = 200;
    int rounds = 5;
};

// `group_control [TASKS [ROUNDS]]`
Options parse(int argc, char** argv) {
    Options options;
    if (argc > 1) {
        options.tasks = std::atoi(argv[1]);
    }
    if (argc > 2) {
        options.rounds = std::atoi(argv[2]);
    }
    if (options.tasks < 1 || options.rounds < 1) {
        std::cerr << "usage: group_control [TASKS [ROUNDS]]\n";
        std::exit(2);
    }
    return options;
}

[[noreturn]] void fail(std::string_view why) {
    std::cerr << why << '\n';
    std::exit(1);
}

// The answer's kind and text; a slow daemon is waited for, since its time is what is measured.
std::string answer(Client& client, const Bytes& request) {
    if (!client.send_frame(request)) {
        fail("cannot send a request");
    }
    const auto frame = client.receive_frame(std::chrono::minutes(10));
    const auto decoded = frame ? decode_answer(*frame) : std::nullopt;
    if (!decoded) {
        fail("no answer");
    }
    return response_kind(*decoded) + ": " + response_text(*decoded);
}

double timed_milliseconds(Client& client, const Bytes& request, std::string_view expected_kind) {
    const auto start = Clock::now();
    const std::string text = answer(client, request);
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!text.starts_with(expected_kind)) {
        fail(text);
    }
    return elapsed;
}

double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

bool all_running(Client& client, int tasks) {
    const auto status = client.request(status_request());
    if (!status) {
        return false;
    }
    for (int id = 0; id < tasks; ++id) {
        if (task_status(*status, static_cast<std::uint64_t>(id)) != "Running") {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    DaemonHome home;
    DaemonProcess daemon(home, DaemonProcess::config_arguments(home));
    if (!daemon.wait_listening()) {
        std::cerr << daemon.standard_error();
        return 1;
    }
    auto client = Client::connect(home);
    if (!client) {
        fail("cannot connect to the daemon");
    }
    answer(*client, group_add_request(group_name, static_cast<std::uint64_t>(options.tasks)));
    for (int task = 0; task < options.tasks; ++task) {
        answer(*client,
               add_request("sleep 600", home.root(), AddOptions{.group = std::string(group_name)}));
    }
    if (!vemto::test::eventually([&] { return all_running(*client, options.tasks); },
                                 std::chrono::minutes(2))) {
        fail("the tasks did not all start");
    }
    const Selector group{std::string(group_name)};
    std::vector<double> pauses;
    std::vector<double> starts;
    for (int round = 0; round < options.rounds; ++round) {
        pauses.push_back(timed_milliseconds(*client, pause_request(group, false), "Success"));
        starts.push_back(timed_milliseconds(*client, start_request(group), "Success"));
    }
    const double kill = timed_milliseconds(*client, kill_request(group), "Success");
    std::cout << "tasks=" << options.tasks << '\n'
              << "pause_ms=" << median(pauses) << '\n'
              << "start_ms=" << median(starts) << '\n'
              << "kill_ms=" << kill << '\n';
    return 0;
}
