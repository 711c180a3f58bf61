/*
 * Moves the stop signals and SIGCHLD from asynchronous handlers into a signalfd. `take_over`
 * blocks them first, so they stay pending for the descriptor instead of being delivered. `wait`
 * polls that descriptor together with the login sessions' bus, wakes at the earlier of the two
 * deadlines, and then drains every queued signal into a single `ServiceWake`.
 */
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <iterator>

#include "platform/service_signals.hpp"

namespace vemto::daemon::platform {
namespace {

std::error_code last_error() {
    return std::error_code(errno, std::system_category());
}

// A Ctrl-C, a closed terminal or `systemctl kill -s INT` must stop the service as the manager's
// stop does: dying by the signal would leave its daemon to the parent-death kill.
constexpr int stop_signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

bool is_stop_signal(std::uint32_t signal_number) {
    return std::ranges::find(stop_signals, static_cast<int>(signal_number)) !=
           std::end(stop_signals);
}

sigset_t service_signal_set() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal_number : stop_signals) {
        sigaddset(&signals, signal_number);
    }
    sigaddset(&signals, SIGCHLD);
    return signals;
}

int poll_timeout(std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!deadline) {
        return -1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        *deadline - std::chrono::steady_clock::now());
    // Rounding up keeps a deadline that is 0.3 ms away from giving a timeout of 0 and
    // busy-looping. A deadline already past clamps to 0, so the poll returns at once. A distance
    // too large for an int clamps to INT_MAX.
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

}  // namespace

std::expected<ServiceSignals, std::error_code> ServiceSignals::take_over() {
    const sigset_t signals = service_signal_set();
    if (const int result = ::pthread_sigmask(SIG_BLOCK, &signals, nullptr); result != 0) {
        return std::unexpected(std::error_code(result, std::system_category()));
    }
    // Non-blocking, so the drain loop in `wait` ends once the queue is empty instead of blocking
    // on the next read.
    vemto_lib::platform::UniqueFd fd(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!fd.valid()) {
        return std::unexpected(last_error());
    }
    return ServiceSignals(std::move(fd));
}

std::expected<ServiceWake, std::error_code> ServiceSignals::wait(
    const LoginSessions* sessions, std::optional<std::chrono::steady_clock::time_point> deadline) {
    pollfd watched[] = {{fd_.get(), POLLIN, 0}, {-1, 0, 0}};
    if (sessions != nullptr) {
        const BusWait bus = sessions->wait_request();
        // The bus may need attention sooner than the caller's deadline, so the earlier of the two
        // deadlines wins.
        if (bus.deadline && (!deadline || *bus.deadline < *deadline)) {
            deadline = bus.deadline;
        }
        watched[1] = {bus.fd, bus.events, 0};
    }
    // An interrupted poll is no failure: the signals are read below in any case. When no sessions
    // are given, the second slot keeps fd -1, which poll ignores.
    if (::poll(watched, 2, poll_timeout(deadline)) < 0 && errno != EINTR) {
        return std::unexpected(last_error());
    }
    ServiceWake wake;
    signalfd_siginfo info{};
    // Reads until nothing is left, so several signals that came during one wait all count. Repeats
    // of one signal that is still pending are merged by the kernel, which is why SIGCHLD only says
    // a child may have ended.
    while (::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (is_stop_signal(info.ssi_signo)) {
            wake.stop_requested = true;
        } else if (info.ssi_signo == SIGCHLD) {
            wake.child_changed = true;
        }
    }
    return wake;
}

}  // namespace vemto::daemon::platform
