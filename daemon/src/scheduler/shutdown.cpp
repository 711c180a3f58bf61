/*
 * Keeps track of a pending shutdown and ends the process once it can. `request_shutdown` records
 * the kind once and kills every task. `complete_shutdown` is called with the caller's lock held.
 * It returns at once while any worker pool still holds a child; otherwise it saves, removes the
 * pid file and exits after flushing the logs and standard streams.
 */
#include "scheduler/shutdown.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "scheduler/kill.hpp"
#include "vemto_lib/error/library_error.hpp"
#include "vemto_lib/logging/logger.hpp"

namespace vemto::daemon::scheduler {

namespace {

// One non-empty pool in any group is enough to keep the process alive.
bool any_child_left(const InternalState& state) {
    for (const auto& [group, pool] : state.worker_pools.pools) {
        if (!pool.empty()) {
            return true;
        }
    }
    return false;
}

// `_Exit` runs no atexit handlers and does not flush stdio buffers, so the loggers and streams are
// flushed first or their last lines would be lost.
[[noreturn]] void end_process(int exit_code) {
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    std::fflush(stdout);
    std::fflush(stderr);
    // At once: the runtime's threads still run, and no destructor must race them.
    std::_Exit(exit_code);
}

}  // namespace

void request_shutdown(const ExecutionContext& context, InternalState& state, ShutdownKind kind) {
    if (state.shutdown) {
        return;
    }
    // Set before the kill, so the start path already refuses new tasks while the killed ones wind
    // down.
    state.shutdown = kind;
    scheduler::kill_tasks(context, state, TaskSelector{TaskSelector::All{}}, false, std::nullopt);
}

void complete_shutdown(const ExecutionContext& context, InternalState& state) {
    if (any_child_left(state) || !state.shutdown) {
        return;
    }
    // Changes that waited for "the next save" while the shutdown was pending end up on disk.
    if (auto saved = context.save_state(state); !saved) {
        fmt::print(stderr, "Failed to save state during shutdown.\n{}\n", saved.error().report());
    }
    // Failing to save or to remove the pid file is only printed to stderr; the process exits
    // either way.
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

}  // namespace vemto::daemon::scheduler
