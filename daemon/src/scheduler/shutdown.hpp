#pragma once

#include <string_view>

#include "scheduler/execution_context.hpp"
#include "state/internal_state.hpp"

// The pending shutdown and the reaction of task execution to a failed state save. The kill
// routine, the start routine and the TaskHandler steps all save through here.
namespace vemto::daemon::scheduler {

using state::InternalState;
using vemto_lib::message::ShutdownKind;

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

}  // namespace vemto::daemon::scheduler
