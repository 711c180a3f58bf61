#pragma once

#include <asio/awaitable.hpp>
#include <chrono>

#include "scheduler/execution_context.hpp"
#include "state/internal_state.hpp"
#include "state/state_handle.hpp"

namespace vemto::daemon::scheduler {

using state::InternalState;
using state::StateHandle;
using vemto_lib::message::ShutdownKind;

inline constexpr std::chrono::milliseconds longest_pause_between_passes{300};

// The daemon's scheduling loop: one pass under the state lock, then a pause until there is
// something to do (the context's wake is notified, a child process ends, a delayed task's
// enqueue time comes) or `longest_pause` has passed, forever. It never completes; a completed
// shutdown ends the process from inside a pass. A context whose wake belongs to no loop gets one
// for this loop. The loop shares its thread with others (the listener): they run between any two
// steps of a pass and before every pass, however busy the queue.
asio::awaitable<void> run_task_handler(
    ExecutionContext context, StateHandle state,
    std::chrono::milliseconds longest_pause = longest_pause_between_passes);

// When the pause after a pass ends: `longest_pause` from now, or earlier when a stashed task's
// enqueue time comes first. Times already past are left to the pass (which enqueues nothing while
// a shutdown is pending), so they cannot make the loop spin.
std::chrono::steady_clock::time_point pause_end(const InternalState& state,
                                                std::chrono::milliseconds longest_pause);

// Gives every group an empty worker pool, dropping any pools held before. Done once, before
// the first pass.
void initialize_worker_pools(InternalState& state);

// One pass of the loop: reap ended callbacks and finished tasks, then either try to complete a
// pending shutdown, or maintain the queue and start what may start, up to as many tasks as were
// queued then, each start after collecting what ended since the last. Starting stops while too
// few descriptors are free. It takes the lock for each step and lets other holders in while a
// step's save waits for the disk.
void run_pass(const ExecutionContext& context, const StateHandle& state);

}  // namespace vemto::daemon::scheduler
