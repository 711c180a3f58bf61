// A burst of tasks under a low limit of open files: 1,200 `true` tasks queued in a paused group
// without a limit, the daemon started with 1,024 as its soft and hard limit of open files
// (through prlimit), then Start of the group. Prints one `name=value` per line: seconds from
// the Start's answer to every task Done, how many tasks did not end with Success, the daemon's
// peak of open descriptors while they ran (read from /proc/<pid>/fd every millisecond), and
// whether the daemon was still running at the end (its exit code otherwise).
//
//   build/bench/descriptor_shortage
// VEMTOD_BINARY=path/to/vemtod runs another build of the daemon with the same client.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "e2e/support/client.hpp"
#include "e2e/support/control_requests.hpp"
#include "e2e/support/daemon.hpp"
#include "e2e/support/group_log_requests.hpp"

namespace {

using namespace vemto::e2e;
using Clock = std::chrono::steady_clock;

constexpr int tasks = 1200;
constexpr int limit = 1024;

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

}  // namespace

int main() {
    DaemonHome home;
    const std::string nofile = "--nofile=" + std::to_string(limit) + ":" + std::to_string(limit);
    auto arguments = DaemonProcess::config_arguments(home);
    arguments.insert(arguments.begin(), {nofile, "--", daemon_binary().string()});
    DaemonProcess daemon(home, "/usr/bin/prlimit", arguments, {});
    if (!daemon.wait_listening()) {
        std::cerr << daemon.standard_error();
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
    const auto exit_code = daemon.wait_exit(std::chrono::milliseconds(0));

    std::cout << "tasks=" << tasks << "\n"
              << "limit=" << limit << "\n"
              << "all_done=" << (all_done ? "yes" : "no") << "\n"
              << "start_to_all_done_seconds=" << seconds << "\n"
              << "tasks_not_success=" << failed << "\n"
              << "peak_descriptors=" << peak_descriptors << "\n"
              << "daemon=" << (exit_code ? "exited " + std::to_string(*exit_code) : "running")
              << "\n";
    if (!exit_code) {
        daemon.kill_now();
    }
    return 0;
}
