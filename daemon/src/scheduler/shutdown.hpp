#pragma once

#include "scheduler/execution_context.hpp"
#include "state/internal_state.hpp"

// The pending shutdown: recorded once, completed when no task process is left.
namespace vemto::daemon::scheduler {

using state::InternalState;
using vemto_lib::message::ShutdownKind;

// Records the shutdown unless one is pending already, and then kills every task. The first
// recorded kind decides the exit code.
void request_shutdown(const ExecutionContext& context, InternalState& state, ShutdownKind kind);

// Ends the process once no worker pool holds a child: saves the state a last time, removes the
// pid file, and exits with 1 for Emergency and 0 for Graceful. Returns while children remain.
// The caller's lock is never let go of on the way: no holder acts between the decision and the
// end of the process.
void complete_shutdown(const ExecutionContext& context, InternalState& state);

}  // namespace vemto::daemon::scheduler
