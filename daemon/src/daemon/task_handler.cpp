/*
 * Drives task scheduling and the daemon's shutdown. A coroutine runs one pass at a time under the
 * state lock: each pass reaps finished tasks, then either starts eligible tasks or, while a
 * shutdown is pending, tries to finish it. A shutdown request records its kind once and kills all
 * tasks. Later passes reap the killed children, and once no pool holds one, the state is saved,
 * the pid file removed and the process exited directly. Failed saves during task work escalate
 * into an emergency shutdown.
 */
#include "daemon/task_handler.hpp"

#include <fmt/format.h>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "daemon/process_handler/finish.hpp"
#include "daemon/process_handler/kill.hpp"
#include "daemon/process_handler/spawn.hpp"
#include "vemto_lib/error/library_error.hpp"
#include "vemto_lib/logging/logger.hpp"

namespace vemto::daemon::task_handler {

namespace {

constexpr auto pause_between_passes = std::chrono::milliseconds(300);

bool any_child_left(const InternalState& state) {
    // Pools exist only per group, from initialize_worker_pools. A non-empty pool means a child is
    // still tracked, so shutdown must keep waiting.
    for (const auto& [group, pool] : state.worker_pools.pools) {
        if (!pool.empty()) {
            return true;
        }
    }
    return false;
}

[[noreturn]] void end_process(int exit_code) {
    // Every spdlog logger and the C streams are flushed first, because _Exit runs no destructors
    // or atexit handlers that would flush them.
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    std::fflush(stdout);
    std::fflush(stderr);
    // At once: the runtime's threads still run, and no destructor must race them.
    std::_Exit(exit_code);
}

}  // namespace

asio::awaitable<void> run_task_handler(ExecutionContext context, StateHandle state) {
    initialize_worker_pools(*state.lock());
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (true) {
        // The result of state.lock() lives only until the end of this statement, so the timer wait
        // below does not run while holding it.
        run_pass(context, *state.lock());
        timer.expires_after(pause_between_passes);
        std::error_code error;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
        // Only cancellation ends the loop; any other timer error is ignored and the next pass
        // runs.
        if (error == asio::error::operation_aborted) {
            co_return;
        }
    }
}

void initialize_worker_pools(InternalState& state) {
    state.worker_pools.pools.clear();
    for (const auto& [name, group] : state.state.groups) {
        state.worker_pools.pools.emplace(name, internal_state::WorkerPool{});
    }
}

void run_pass(const ExecutionContext& context, InternalState& state) {
    process_handler::handle_finished_tasks(context, state);
    // Reaping comes before the shutdown check, so children killed by request_shutdown leave their
    // pools and complete_shutdown can see that none are left.
    if (state.shutdown) {
        complete_shutdown(context, state);
        return;
    }
    process_handler::spawn_eligible_tasks(context, state);
}

void request_shutdown(const ExecutionContext& context, InternalState& state, ShutdownKind kind) {
    if (state.shutdown) {
        return;
    }
    state.shutdown = kind;
    process_handler::kill_all_tasks(context, state);
}

void complete_shutdown(const ExecutionContext& context, InternalState& state) {
    // Also returns when no shutdown is pending, which makes a call without one do nothing.
    if (any_child_left(state) || !state.shutdown) {
        return;
    }
    // Changes that waited for "the next save" while the shutdown was pending end up on disk.
    if (auto saved = context.save_state(state); !saved) {
        fmt::print(stderr, "Failed to save state during shutdown.\n{}\n", saved.error().report());
    }
    std::error_code removal_error;
    std::filesystem::remove(context.pid_file, removal_error);
    if (removal_error) {
        const vemto_lib::error::LibraryError error = vemto_lib::error::LibraryError::IoPath{
            context.pid_file, "removing pid file",
            vemto_lib::error::IoError::from_error_code(removal_error)};
        fmt::print(stderr, "Failed to cleanup pid during shutdown.\n{}\n", error);
    }
    end_process(*state.shutdown == ShutdownKind::Emergency ? 1 : 0);
}

void escalate_save_failure(const ExecutionContext& context, InternalState& state,
                           std::string_view error, std::string_view log_target) {
    vemto_lib::logging::logger_for(log_target)
        ->error("Initializing graceful shutdown. Encountered error in TaskHandler: {}", error);
    request_shutdown(context, state, ShutdownKind::Emergency);
}

void save_state_or_escalate(const ExecutionContext& context, InternalState& state,
                            std::string_view log_target) {
    if (auto saved = context.save_state(state); !saved) {
        escalate_save_failure(context, state, saved.error().message, log_target);
    }
}

}  // namespace vemto::daemon::task_handler
