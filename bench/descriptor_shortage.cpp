// Descriptor shortages of a daemon started under a low limit of open files, which prlimit sets as
// its soft and hard limit alike so that it cannot raise it. Each scenario prints one `name=value`
// per line.
//
// burst (the default): 1,200 `true` tasks queued in a paused group without a limit, under a
// limit of 1,024, then Start of the group. Seconds from the Start's answer to every task Done,
// how many tasks did not end with Success, the daemon's peak of open descriptors while they ran
// (read from /proc/<pid>/fd every millisecond), and whether the daemon was still running at the
// end (its exit code otherwise).
//
// flood: under a limit of 256, 40 tasks that wait for the bench to let go of a lock run in a group
// without a limit; 10 clients follow their logs, 20 connections never begin TLS, then clients
// complete their handshake and stay, one after the other, until one does not get in: it still
// waits a second after the daemon warned that it has no room, or 5 seconds without a warning.
// Then 20 Adds through a client connected before, and the tasks are let go. How many flood
// clients got in, how many Adds were answered AddedTask, how many tasks were not Done 15 seconds
// after they were let go while the flood stayed, the seconds from closing the flood's clients
// until a new client has its version reply, how many tasks did not end with Success (as the
// daemon's Status shows them, or when it has gone, as its state file holds them for its next
// start), the peak of open descriptors, and whether the daemon was still running at the end. The
// daemon's warnings and errors go to standard error, each once with its count.
//
// churn: under a limit of 256, while a task that wrote a line waits for the bench to let go of a
// lock, 8 threads make 1,000 short connections between them: every other one asks Status, the
// others follow the task's log and leave with its first answer. How many clients were not served
// (not let in, or let in but not answered), how many times the daemon warned that it had no room
// for another client, and the seconds the 1,000 took.
//
// one-byte-flood LIMIT CONNECTIONS: under LIMIT open files ("none": no prlimit, the daemon takes
// the bench's own limit, raised to its hard one), CONNECTIONS connections from 127.0.0.1 that each
// send one byte and nothing more, reconnecting as soon as the daemon closes them. Once the flood
// displaces its own connections (or after 2 seconds when it does not), 12 tries one after the
// other from 127.0.0.2, each a new client's TLS, secret, version reply and Status answer within
// 15 seconds: how many failed, the median and the longest wait (to the Status answer, or to the
// failure), and how many times a second the daemon closed one of the flood's connections.
//
//   build/bench/descriptor_shortage [burst|flood|churn|one-byte-flood LIMIT|none CONNECTIONS]
// VEMTOD_BINARY=path/to/vemtod runs another build of the daemon with the same client.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <ranges>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "e2e/support/busy_queue.hpp"
#include "e2e/support/client.hpp"
#include "e2e/support/control_requests.hpp"
#include "e2e/support/daemon.hpp"
#include "e2e/support/flood.hpp"
#include "e2e/support/group_log_requests.hpp"
#include "e2e/support/held_lock.hpp"
#include "support/temp_dir.hpp"
#include "vemto_lib/state_file/state_json.hpp"

namespace {

using namespace vemto::e2e;
using Clock = std::chrono::steady_clock;

std::size_t open_descriptors(pid_t pid) {
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        ++count;
    }
    return count;
}

// The highest count of the process's open descriptors seen while it lives.
class DescriptorPeak {
  public:
    explicit DescriptorPeak(pid_t pid)
        : sampler_([this, pid] {
              while (!stop_) {
                  peak_ = std::max(peak_.load(), open_descriptors(pid));
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~DescriptorPeak() {
        stop_ = true;
        sampler_.join();
    }
    std::size_t peak() const { return peak_; }

  private:
    std::atomic<bool> stop_ = false;
    std::atomic<std::size_t> peak_ = 0;
    std::thread sampler_;
};

bool succeeded(const std::optional<vemto_lib::cbor::Value>& response) {
    return response && response_kind(*response) != "Failure";
}

// The daemon under `limit` open files as its soft and hard limit; without one, under the bench's
// own.
DaemonProcess limited_daemon(const DaemonHome& home, std::optional<int> limit) {
    auto arguments = DaemonProcess::config_arguments(home);
    if (!limit) {
        return DaemonProcess(home, daemon_binary(), arguments, {});
    }
    const std::string nofile = "--nofile=" + std::to_string(*limit) + ":" + std::to_string(*limit);
    arguments.insert(arguments.begin(), {nofile, "--", daemon_binary().string()});
    return DaemonProcess(home, "/usr/bin/prlimit", arguments, {});
}

// Whether the daemon listens, once it does; what it wrote otherwise goes to standard error.
bool listening(DaemonProcess& daemon) {
    if (daemon.wait_listening()) {
        return true;
    }
    std::cerr << daemon.standard_error();
    return false;
}

std::string daemon_state(DaemonProcess& daemon) {
    const auto exit_code = daemon.wait_exit(std::chrono::milliseconds(0));
    return exit_code ? "exited " + std::to_string(*exit_code) : "running";
}

int burst() {
    constexpr int tasks = 1200;
    constexpr int limit = 1024;
    DaemonHome home;
    DaemonProcess daemon = limited_daemon(home, limit);
    if (!listening(daemon)) {
        return 1;
    }
    auto client = Client::connect(home);
    const std::string group = "burst";
    if (!client || !succeeded(client->request(group_add_request(group, 0))) ||
        !succeeded(client->request(pause_request(group, false)))) {
        std::cerr << "cannot prepare the group\n" << daemon.standard_error();
        return 1;
    }
    for (int task = 0; task < tasks; ++task) {
        if (!succeeded(client->request(add_request("true", home.root(), {.group = group})))) {
            std::cerr << "cannot add task " << task << '\n' << daemon.standard_error();
            return 1;
        }
    }

    std::optional<DescriptorPeak> peak(daemon.pid());
    if (!succeeded(client->request(start_request(group)))) {
        std::cerr << "cannot start the group\n" << daemon.standard_error();
        return 1;
    }
    const auto started = Clock::now();
    const auto ids = static_cast<std::uint64_t>(tasks);
    int failed = 0;
    bool all_done = false;
    while (!all_done) {
        const auto status = client->request(status_request());
        if (!status) {
            break;
        }
        all_done = true;
        failed = 0;
        for (std::uint64_t id = 0; id < ids; ++id) {
            if (task_status(*status, id) != "Done") {
                all_done = false;
            } else if (task_result(*status, id) != "Success") {
                ++failed;
            }
        }
        if (!all_done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const std::size_t peak_descriptors = peak->peak();
    peak.reset();

    std::cout << "tasks=" << tasks << "\n"
              << "limit=" << limit << "\n"
              << "all_done=" << (all_done ? "yes" : "no") << "\n"
              << "start_to_all_done_seconds=" << seconds << "\n"
              << "tasks_not_success=" << failed << "\n"
              << "peak_descriptors=" << peak_descriptors << "\n"
              << "daemon=" << daemon_state(daemon) << "\n";
    daemon.kill_now();
    return 0;
}

constexpr std::string_view no_room_warning = "No room for another client";

// Clients that completed their handshake and stay, and the one after them that did not get in.
struct HeldClients {
    std::vector<std::unique_ptr<Client>> held;
    // A client whose handshake the daemon keeps waiting goes on waiting on a thread of its own
    // until the daemon takes it in or has gone: whoever gives up on it ends the daemon first.
    std::future<std::unique_ptr<Client>> last;
    // "no room" when the daemon warned while the last one waited, "timed out" when it was not in
    // after the patience, "refused" when the daemon ended its connection.
    std::string ended_by;
};

// One client after the other until one does not get in: it is still waiting a second after the
// daemon warned that it has no room, or after `patience` without a warning. The daemon warns once
// per shortage and looks for room again every 100 ms, so a client that came during a warning may
// still get in.
HeldClients flood_until_one_waits(const DaemonHome& home, const DaemonProcess& daemon) {
    constexpr auto patience = std::chrono::seconds(5);
    constexpr auto after_warning = std::chrono::seconds(1);
    HeldClients clients;
    while (true) {
        const std::size_t warned_before = daemon.times_logged(no_room_warning);
        clients.last = std::async(std::launch::async, [&home] { return Client::connect(home); });
        const auto began = Clock::now();
        std::optional<Clock::time_point> warned;
        while (clients.last.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            const auto now = Clock::now();
            if (!warned && daemon.times_logged(no_room_warning) > warned_before) {
                warned = now;
            }
            if (warned && now - *warned > after_warning) {
                clients.ended_by = "no room";
                return clients;
            }
            if (now - began > patience) {
                clients.ended_by = "timed out";
                return clients;
            }
        }
        auto client = clients.last.get();
        if (client == nullptr) {
            clients.ended_by = "refused";
            return clients;
        }
        clients.held.push_back(std::move(client));
    }
}

bool ended_with_success(const vemto_lib::task::Task& task) {
    const auto* done = std::get_if<vemto_lib::task::status::Done>(&task.status.variant);
    return done != nullptr && done->result.is<vemto_lib::task::TaskOutcome::Success>();
}

// What the daemon last answered about tasks 0 to `tasks` - 1.
struct TaskWatch {
    std::optional<vemto_lib::cbor::Value> last_status;
    // False once a Status went unanswered: the daemon has gone or is going.
    bool answering = true;
};

// Asks Status until the tasks are all Done, the daemon does not answer, or `timeout` passes.
TaskWatch watch_until_done(Client& client, std::uint64_t tasks, std::chrono::milliseconds timeout) {
    TaskWatch watch;
    eventually(
        [&] {
            auto status = client.request(status_request());
            if (!status) {
                watch.answering = false;
                return true;
            }
            watch.last_status = std::move(status);
            return std::ranges::all_of(
                std::views::iota(std::uint64_t{0}, tasks),
                [&](std::uint64_t id) { return task_status(*watch.last_status, id) == "Done"; });
        },
        timeout);
    return watch;
}

std::string count_or_unknown(std::optional<int> count) {
    return count ? std::to_string(*count) : "unknown";
}

// How many of tasks 0 to `tasks` - 1 `status` shows other than `Done`.
std::optional<int> tasks_not_done(const std::optional<vemto_lib::cbor::Value>& status,
                                  std::uint64_t tasks) {
    if (!status) {
        return std::nullopt;
    }
    return static_cast<int>(std::ranges::count_if(
        std::views::iota(std::uint64_t{0}, tasks),
        [&](std::uint64_t id) { return task_status(*status, id) != "Done"; }));
}

// How many of tasks 0 to `tasks` - 1 did not end with Success: as `status` shows them while the
// daemon runs; once it has gone, as its state file holds them, which is what it shows when it is
// started again (a task it held as running comes back Killed).
std::optional<int> tasks_not_success(const DaemonHome& home, bool daemon_gone,
                                     const std::optional<vemto_lib::cbor::Value>& status,
                                     std::uint64_t tasks) {
    const auto ids = std::views::iota(std::uint64_t{0}, tasks);
    if (daemon_gone) {
        const auto state =
            vemto_lib::state_file::read_state_json(vemto_test::read_file(home.state_file()));
        if (!state) {
            return std::nullopt;
        }
        return static_cast<int>(std::ranges::count_if(ids, [&](std::uint64_t id) {
            const auto task = state->tasks.find(id);
            return task == state->tasks.end() || !ended_with_success(task->second);
        }));
    }
    if (!status) {
        return std::nullopt;
    }
    return static_cast<int>(std::ranges::count_if(ids, [&](std::uint64_t id) {
        return task_status(*status, id) != "Done" || task_result(*status, id) != "Success";
    }));
}

// The daemon's warnings and errors, each once with the times it came, without times and colours.
std::string warnings_and_errors(const std::string& log) {
    std::vector<std::pair<std::string, int>> messages;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        std::string plain;
        for (std::size_t at = 0; at < line.size(); ++at) {
            if (line[at] == '\x1b') {
                at = std::min(line.find('m', at), line.size());
            } else {
                plain += line[at];
            }
        }
        const auto level = plain.find_first_of(' ');
        if (level == std::string::npos) {
            continue;
        }
        plain.erase(0, plain.find_first_not_of(' ', level));
        if (!plain.starts_with("WARN") && !plain.starts_with("ERROR")) {
            continue;
        }
        const auto seen = std::ranges::find(messages, plain, &std::pair<std::string, int>::first);
        if (seen == messages.end()) {
            messages.emplace_back(plain, 1);
        } else {
            ++seen->second;
        }
    }
    std::string summary;
    for (const auto& [message, times] : messages) {
        summary += std::to_string(times) + " x " + message + "\n";
    }
    return summary;
}

int flood() {
    constexpr int limit = 256;
    constexpr std::uint64_t running_tasks = 40;
    constexpr std::uint64_t followers = 10;
    constexpr std::size_t silent_connections = 20;
    constexpr int later_adds = 20;
    raise_descriptor_limit();
    DaemonHome home;
    DaemonProcess daemon = limited_daemon(home, limit);
    if (!listening(daemon)) {
        return 1;
    }
    auto control = Client::connect(home);
    const std::string group = "flood";
    if (!control || !succeeded(control->request(group_add_request(group, 0)))) {
        std::cerr << "cannot prepare the group\n" << daemon.standard_error();
        return 1;
    }
    HeldLock go(home.root() / "go");
    if (!go.held()) {
        std::cerr << "cannot take the lock\n";
        return 1;
    }
    const std::string waits_for_go = go.waiting_command();
    const auto add = [&] {
        return control->request(add_request(waits_for_go, home.root(), {.group = group}));
    };
    for (std::uint64_t task = 0; task < running_tasks; ++task) {
        const auto added = add();
        if (!added || response_kind(*added) != "AddedTask") {
            std::cerr << "cannot add task " << task << '\n' << daemon.standard_error();
            return 1;
        }
    }
    const bool all_running = eventually([&] {
        const auto status = control->request(status_request());
        return status && std::ranges::all_of(std::views::iota(std::uint64_t{0}, running_tasks),
                                             [&](std::uint64_t id) {
                                                 return task_status(*status, id) == "Running";
                                             });
    });
    if (!all_running) {
        std::cerr << "the tasks do not all run\n" << daemon.standard_error();
        return 1;
    }

    std::optional<DescriptorPeak> peak(daemon.pid());
    std::vector<std::unique_ptr<Client>> following;
    for (std::uint64_t task = 0; task < followers; ++task) {
        following.push_back(Client::connect(home));
        if (!following.back() || !following.back()->send_frame(stream_request(task, {}))) {
            std::cerr << "cannot follow task " << task << '\n' << daemon.standard_error();
            return 1;
        }
    }
    SilentConnections silent;
    if (!silent.open(home.port(), silent_connections)) {
        std::cerr << "cannot open the silent connections\n" << daemon.standard_error();
        return 1;
    }
    // From here on the daemon may go at any step: each one reports what it got.
    HeldClients flood = flood_until_one_waits(home, daemon);
    const std::size_t clients_held = flood.held.size();

    int added = 0;
    std::string refusal;
    for (int index = 0; index < later_adds; ++index) {
        const auto answer = add();
        if (answer && response_kind(*answer) == "AddedTask") {
            ++added;
            continue;
        }
        if (refusal.empty()) {
            refusal = answer ? response_kind(*answer) + " " + response_text(*answer) : "no answer";
        }
        if (!answer) {
            break;
        }
    }

    go.release();
    const std::uint64_t tasks = running_tasks + static_cast<std::uint64_t>(added);
    // While the flood stays, the tasks added after it should still start, and all should end.
    TaskWatch watch = watch_until_done(*control, tasks, std::chrono::seconds(15));
    const auto not_done_under_flood = tasks_not_done(watch.last_status, tasks);

    const auto leaving = Clock::now();
    flood.held.clear();
    const auto newcomer_began = Clock::now();
    NewClientAttempt newcomer(home);
    std::string newcomer_seconds = "none";
    if (newcomer.wait(hung_run_deadline) == true) {
        newcomer_seconds = std::to_string(
            std::chrono::duration<double>(newcomer_began - leaving + newcomer.handshake_taken())
                .count());
    }

    if (watch.answering) {
        watch = watch_until_done(*control, tasks, hung_run_deadline);
    }
    if (!watch.answering) {
        // A daemon that no longer answers is ending; its last save tells how its tasks ended.
        daemon.wait_exit();
    }
    const auto not_success = tasks_not_success(
        home, daemon.wait_exit(std::chrono::milliseconds(0)).has_value(), watch.last_status, tasks);
    const std::size_t peak_descriptors = peak->peak();
    peak.reset();

    std::cout << "limit=" << limit << "\n"
              << "running_tasks=" << running_tasks << "\n"
              << "followers=" << followers << "\n"
              << "silent_connections=" << silent_connections << "\n"
              << "clients_held=" << clients_held << "\n"
              << "flood_ended_by=" << flood.ended_by << "\n"
              << "adds=" << later_adds << "\n"
              << "adds_added_task=" << added << "\n"
              << "add_refusal=" << refusal << "\n"
              << "tasks=" << tasks << "\n"
              << "tasks_not_done_under_flood=" << count_or_unknown(not_done_under_flood) << "\n"
              << "tasks_not_success=" << count_or_unknown(not_success) << "\n"
              << "peak_descriptors=" << peak_descriptors << "\n"
              << "newcomer_seconds=" << newcomer_seconds << "\n"
              << "daemon=" << daemon_state(daemon) << "\n";
    std::cerr << warnings_and_errors(daemon.standard_error());
    // The flood's last client and the newcomer may still wait for a daemon that takes nobody in.
    daemon.kill_now();
    return 0;
}

int churn() {
    constexpr int limit = 256;
    constexpr std::size_t threads = 8;
    constexpr std::size_t clients = 1000;
    DaemonHome home;
    DaemonProcess daemon = limited_daemon(home, limit);
    if (!listening(daemon)) {
        return 1;
    }
    auto control = Client::connect(home);
    HeldLock go(home.root() / "go");
    if (!control || !go.held() ||
        !succeeded(control->request(add_request(go.waiting_command("started"), home.root())))) {
        std::cerr << "cannot add the task\n" << daemon.standard_error();
        return 1;
    }
    // The followers leave with their first answer, which brings what the task wrote.
    if (!eventually([&] { return vemto_test::read_file(home.task_log(0)) == "started\n"; })) {
        std::cerr << "the task wrote nothing\n" << daemon.standard_error();
        return 1;
    }
    const auto began = Clock::now();
    const ShortClientsOutcome outcome = come_and_go(home, threads, clients, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();

    std::cout << "limit=" << limit << "\n"
              << "threads=" << threads << "\n"
              << "clients=" << clients << "\n"
              << "clients_not_served=" << clients - outcome.served << "\n"
              << "clients_not_let_in=" << outcome.not_let_in << "\n"
              << "clients_unanswered=" << outcome.unanswered << "\n"
              << "no_room_warnings=" << daemon.times_logged(no_room_warning) << "\n"
              << "seconds=" << seconds << "\n"
              << "daemon=" << daemon_state(daemon) << "\n";
    std::cerr << warnings_and_errors(daemon.standard_error());
    daemon.kill_now();
    return 0;
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::ranges::sort(values);
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

int one_byte_flood(std::optional<int> limit, std::size_t connections) {
    constexpr int tries = 12;
    // Beyond the 10 s a connection has for its handshake, so that a client that waits for one
    // of the flood's connections to reach it still shows its wait.
    constexpr auto try_timeout = std::chrono::seconds(15);
    // A daemon whose handshake places the flood never fills displaces nothing: the tries then
    // begin once the flood has been there this long.
    constexpr auto settle = std::chrono::seconds(2);
    const std::string_view displaced =
        "Closed a client that had not completed the handshake to make room for a new one.";
    raise_descriptor_limit();
    DaemonHome home;
    DaemonProcess daemon = limited_daemon(home, limit);
    if (!listening(daemon)) {
        return 1;
    }
    OneByteFlood flood(home.port(), connections);
    daemon.wait_for_log(std::string(displaced), settle);
    const std::size_t closed_before = flood.reconnections();
    const auto tries_began = Clock::now();
    std::vector<double> waits;
    int failed = 0;
    for (int attempt = 0; attempt < tries; ++attempt) {
        const auto began = Clock::now();
        const auto taken =
            status_from_new_client(home, asio::ip::make_address("127.0.0.2"), try_timeout);
        if (!taken) {
            ++failed;
        }
        waits.push_back(
            std::chrono::duration<double>(taken.value_or(Clock::now() - began)).count());
    }
    const double tries_seconds = std::chrono::duration<double>(Clock::now() - tries_began).count();
    const std::size_t closed_during = flood.reconnections() - closed_before;
    flood.stop();

    std::cout << "limit=" << (limit ? std::to_string(*limit) : "none") << "\n"
              << "connections=" << connections << "\n"
              << "flood_displaced_itself=" << (daemon.times_logged(displaced) > 0 ? "yes" : "no")
              << "\n"
              << "tries=" << tries << "\n"
              << "tries_failed=" << failed << "\n"
              << "median_wait_seconds=" << median(waits) << "\n"
              << "max_wait_seconds=" << std::ranges::max(waits) << "\n"
              << "flood_reconnections_per_second="
              << static_cast<double>(closed_during) / tries_seconds << "\n"
              << "daemon=" << daemon_state(daemon) << "\n";
    daemon.kill_now();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view scenario = argc > 1 ? argv[1] : "burst";
    if (scenario == "burst") {
        return burst();
    }
    if (scenario == "flood") {
        return flood();
    }
    if (scenario == "churn") {
        return churn();
    }
    if (scenario == "one-byte-flood" && argc == 4) {
        const std::string_view limit = argv[2];
        return one_byte_flood(
            limit == "none" ? std::nullopt : std::optional<int>(std::stoi(std::string(limit))),
            std::stoul(argv[3]));
    }
    std::cerr << "usage: descriptor_shortage [burst|flood|churn|one-byte-flood LIMIT|none "
                 "CONNECTIONS]\n";
    return 2;
}
