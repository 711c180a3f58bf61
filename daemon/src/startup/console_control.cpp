/*
 * Installs, once per process, a detached thread that turns each console control event into a
 * graceful shutdown request, and a fatal-error hook that removes the pid file.
 * install_console_and_fatal_error_hooks installs the handler first and the hook only after it
 * succeeds, so a failed install leaves no hook set. The thread reaches the daemon state through
 * the StateHandle and locks it for each request.
 */
#include "startup/console_control.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "errors/fatal_error.hpp"
#include "platform/console_signals.hpp"
#include "platform/thread_name.hpp"
#include "scheduler/shutdown.hpp"
#include "startup/pid.hpp"

namespace vemto::daemon::startup {
namespace {

using vemto_lib::message::ShutdownKind;

// Every event asks for the same thing; once a shutdown is pending, further ones change nothing
// and do not hasten the end.
[[noreturn]] void handle_console_control_events(scheduler::ExecutionContext context,
                                                state::StateHandle state) {
    platform::name_current_thread("ctrl-c");
    while (true) {
        // A failed wait is treated as fatal and is not retried.
        if (auto waited = platform::wait_for_console_event(); !waited) {
            errors::fatal_error(ErrorReport::from(waited.error())
                                    .context("Critical system error while waiting for Ctrl-C")
                                    .multi_line());
        }
        // The lock is held only for the request and is released at the end of each iteration.
        auto locked = state.lock();
        scheduler::request_shutdown(context, *locked, ShutdownKind::Graceful);
    }
}

ErrorReport system_error(std::error_code error) {
    return ErrorReport::from(error).context("Unexpected system error");
}

std::expected<void, ErrorReport> install_console_control_handler(
    const scheduler::ExecutionContext& context, state::StateHandle state) {
    // The mutex and flag make a second install fail, even from concurrent callers. The flag is set
    // only after the thread has started, so a failed attempt leaves a later one possible.
    static std::mutex installation;
    static bool installed = false;
    const std::lock_guard lock(installation);
    if (installed) {
        return std::unexpected(ErrorReport("Ctrl-C signal handler already registered"));
    }
    // Event counting is set up before the thread that waits on it is started.
    if (auto counting = platform::count_console_events(); !counting) {
        return std::unexpected(system_error(counting.error()));
    }
    try {
        // The context is copied into the thread and the state handle is moved in, so the detached
        // thread holds its own copies.
        std::thread(handle_console_control_events, context, std::move(state)).detach();
    } catch (const std::system_error& failure) {
        return std::unexpected(system_error(failure.code()));
    }
    installed = true;
    return {};
}

// Says so on standard error when the file cannot go; the process ends either way.
void remove_pid_file_after_fatal_error(const std::filesystem::path& pid_file) {
    if (auto removed = remove_pid_file(pid_file); !removed) {
        fmt::print(stderr, "Failed to cleanup pid after panic.\n{}\n",
                   vemto_lib::error::display_text(removed.error()));
    }
}

}  // namespace

std::expected<void, ErrorReport> install_console_and_fatal_error_hooks(
    const scheduler::ExecutionContext& context, state::StateHandle state) {
    if (auto installed = install_console_control_handler(context, std::move(state)); !installed) {
        return installed;
    }
    errors::set_fatal_error_hook(
        [pid_file = context.pid_file] { remove_pid_file_after_fatal_error(pid_file); });
    return {};
}

}  // namespace vemto::daemon::startup
