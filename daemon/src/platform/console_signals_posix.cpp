#include <semaphore.h>
#include <signal.h>

#include <atomic>
#include <cerrno>

#include "platform/console_signals.hpp"

namespace vemto::daemon::platform {
namespace {

constexpr int console_signals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
constexpr int most_waiting_events = 255;

sem_t console_events;
// How many events the semaphore holds or is about to hold. Lock-free, so the handler may use it.
std::atomic<int> waiting_events{0};
static_assert(std::atomic<int>::is_always_lock_free);

std::error_code last_error() {
    return std::error_code(errno, std::system_category());
}

// Runs on whichever thread the signal interrupts: only async-signal-safe calls.
void on_console_signal(int) {
    const int saved_errno = errno;
    if (waiting_events.fetch_add(1) < most_waiting_events) {
        ::sem_post(&console_events);
    } else {
        waiting_events.fetch_sub(1);
    }
    errno = saved_errno;
}

}  // namespace

void ignore_broken_pipes() {
    ::signal(SIGPIPE, SIG_IGN);
}

std::expected<void, std::error_code> count_console_events() {
    if (::sem_init(&console_events, 0, 0) != 0) {
        return std::unexpected(last_error());
    }
    struct sigaction action {};
    action.sa_handler = on_console_signal;
    // Any thread may take the signal; its interrupted system call carries on.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : console_signals) {
        if (::sigaction(signal_number, &action, nullptr) != 0) {
            const std::error_code error = last_error();
            for (const int installed : console_signals) {
                ::signal(installed, SIG_DFL);
            }
            ::sem_destroy(&console_events);
            return std::unexpected(error);
        }
    }
    return {};
}

std::expected<void, std::error_code> wait_for_console_event() {
    while (::sem_wait(&console_events) != 0) {
        if (errno != EINTR) {
            return std::unexpected(last_error());
        }
    }
    waiting_events.fetch_sub(1);
    return {};
}

}  // namespace vemto::daemon::platform
