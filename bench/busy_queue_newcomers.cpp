// New clients while a queue is kept busy: `--adders` clients add `true` tasks without a pause
// into the default group, which runs `--parallel` at a time, for `--seconds`. Meanwhile one new
// client after the other (`--pause-ms` apart) connects, completes its handshake and asks Status;
// one that is not in after `--deadline` seconds counts as timed out and the next one begins.
// Prints one `name=value` per line: the new clients' times (p50, p99, max, in ms, of those that
// got in) to the version reply and to the Status answer, how many timed out, how fast the adders
// added, and the machine's load average. The Status answer grows with the tasks the adders leave
// in the state, and with it the time it takes.
//
//   build/bench/busy_queue_newcomers [--adders 8] [--parallel 8] [--seconds 30] [--deadline 20]
//                                    [--pause-ms 100]
// VEMTOD_BINARY=path/to/vemtod runs another build of the daemon with the same clients.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/support/busy_queue.hpp"
#include "e2e/support/client.hpp"
#include "e2e/support/daemon.hpp"
#include "e2e/support/group_log_requests.hpp"

namespace {

using namespace vemto::e2e;
using Clock = std::chrono::steady_clock;

struct Options {
    int adders = 8;
    int parallel = 8;
    int seconds = 30;
    int deadline = 20;
    int pause_ms = 100;
};

Options parse(int argc, char** argv) {
    Options options;
    const std::map<std::string_view, int*> fields = {
        {"--adders", &options.adders},     {"--parallel", &options.parallel},
        {"--seconds", &options.seconds},   {"--deadline", &options.deadline},
        {"--pause-ms", &options.pause_ms},
    };
    for (int index = 1; index + 1 < argc; index += 2) {
        const auto field = fields.find(argv[index]);
        if (field == fields.end()) {
            std::cerr << "unknown option " << argv[index] << '\n';
            std::exit(2);
        }
        *field->second = std::atoi(argv[index + 1]);
    }
    return options;
}

std::string load_average() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// p50, p99 and max of `times`, as `name_p50_ms=...` lines.
void print_spread(std::string_view name, std::vector<double> times) {
    std::ranges::sort(times);
    for (const auto& [label, fraction] : {std::pair{"p50", 0.50}, {"p99", 0.99}, {"max", 1.0}}) {
        const double value =
            times.empty()
                ? 0
                : times[static_cast<std::size_t>(fraction * static_cast<double>(times.size() - 1))];
        std::cout << name << '_' << label << "_ms=" << value << '\n';
    }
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
    auto admin = Client::connect(home);
    if (!admin || !admin->request(
                      parallel_request("default", static_cast<std::uint64_t>(options.parallel)))) {
        std::cerr << "cannot set the group's limit\n" << daemon.standard_error();
        return 1;
    }
    const std::string load_before = load_average();

    Adders adders(home, static_cast<std::size_t>(options.adders), "true");
    if (!adders.all_connected()) {
        std::cerr << "the adders cannot connect\n";
        return 1;
    }
    // Measured once the queue is busy.
    if (!eventually([&] { return adders.added() >= 100; }, std::chrono::seconds(60))) {
        std::cerr << "the adders do not get their tasks added\n";
        return 1;
    }
    const std::size_t added_before = adders.added();
    const auto start = Clock::now();
    std::vector<double> handshakes_ms;
    std::vector<double> statuses_ms;
    // Clients that never got in: their threads end with the daemon.
    std::vector<std::unique_ptr<NewClientAttempt>> given_up;
    int failed = 0;
    while (Clock::now() < start + std::chrono::seconds(options.seconds)) {
        auto newcomer = std::make_unique<NewClientAttempt>(home);
        const auto got_in = newcomer->wait(std::chrono::seconds(options.deadline));
        if (!got_in) {
            given_up.push_back(std::move(newcomer));
        } else if (!*got_in) {
            ++failed;
        } else {
            handshakes_ms.push_back(milliseconds(newcomer->handshake_taken()));
            statuses_ms.push_back(milliseconds(newcomer->time_taken()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(options.pause_ms));
    }
    const double elapsed_s = std::chrono::duration<double>(Clock::now() - start).count();
    const std::size_t added = adders.added();
    const bool adders_failed = adders.any_failed();
    const std::string load_after = load_average();
    daemon.kill_now();
    adders.stop();

    std::cout << "adders=" << options.adders << "\n"
              << "parallel=" << options.parallel << "\n"
              << "new_clients_in=" << statuses_ms.size() << "\n"
              << "new_clients_timed_out_after_" << options.deadline << "s=" << given_up.size()
              << "\n"
              << "new_clients_refused=" << failed << "\n";
    print_spread("new_client_handshake", handshakes_ms);
    print_spread("new_client_status", statuses_ms);
    std::cout << "tasks_in_state_at_end=" << added << "\n"
              << "adds_per_second=" << static_cast<double>(added - added_before) / elapsed_s << "\n"
              << "an_adder_failed=" << adders_failed << "\n"
              << "load_average_before=" << load_before << "\n"
              << "load_average_after=" << load_after << "\n";
    return 0;
}
