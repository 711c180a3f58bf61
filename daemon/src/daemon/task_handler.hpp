#pragma once

#include <asio/awaitable.hpp>
#include <string_view>

#include "daemon/internal_state/state.hpp"
#include "daemon/process_handler/execution_context.hpp"
#include "daemon/state_handle.hpp"

namespace vemto::daemon::task_handler {

using internal_state::InternalState;
using process_handler::ExecutionContext;
using process_handler::make_execution_context;
using vemto_lib::message::ShutdownKind;

// The daemon's scheduling loop: one pass under the state lock, then a 300 ms pause, forever.
// It never completes; a completed shutdown ends the process from inside a pass.
asio::awaitable<void> run_task_handler(ExecutionContext context, StateHandle state);

// Gives every group an empty worker pool, dropping any pools held before. Done once, before
// the first pass.
void initialize_worker_pools(InternalState& state);

// One pass of the loop, with the lock held: reap finished tasks, then either try to complete a
// pending shutdown or start what may start.
void run_pass(const ExecutionContext& context, InternalState& state);

// Records the shutdown unless one is pending already, and then kills every task. The first
// recorded kind decides the exit code.
void request_shutdown(const ExecutionContext& context, InternalState& state, ShutdownKind kind);

// Ends the process once no worker pool holds a child: saves the state a last time, removes the
// pid file, and exits with 1 for Emergency and 0 for Graceful. Returns while children remain.
void complete_shutdown(const ExecutionContext& context, InternalState& state);

// The reaction of task execution to a failed state save: an error line under the caller's log
// target, then an emergency shutdown unless one is pending. The caller goes on with its work.
void escalate_save_failure(const ExecutionContext& context, InternalState& state,
                           std::string_view error, std::string_view log_target);

// Saves the state; a failure goes through escalate_save_failure.
void save_state_or_escalate(const ExecutionContext& context, InternalState& state,
                            std::string_view log_target);

}  // namespace vemto::daemon::task_handler
