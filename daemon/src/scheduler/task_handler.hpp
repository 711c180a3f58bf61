#pragma once

#include <asio/awaitable.hpp>

#include "scheduler/execution_context.hpp"
#include "state/internal_state.hpp"
#include "state/state_handle.hpp"

namespace vemto::daemon::scheduler {

using state::InternalState;
using state::StateHandle;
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

}  // namespace vemto::daemon::scheduler
