#pragma once

#include <string_view>

#include "scheduler/execution_context.hpp"
#include "state/internal_state.hpp"
#include "state/state_handle.hpp"

// How task execution reacts to a failed state save: an error line under the caller's log target,
// then an emergency shutdown unless one is pending. The caller goes on with its work.
namespace vemto::daemon::scheduler {

using state::InternalState;
using state::StateHandle;

void escalate_save_failure(const ExecutionContext& context, InternalState& state,
                           std::string_view error, std::string_view log_target);

// Saves under the caller's lock, which stays held.
void save_state_or_escalate(const ExecutionContext& context, InternalState& state,
                            std::string_view log_target);

// Ends the caller's critical section with a save that waits for the disk without the lock; other
// holders may act meanwhile. A failure takes the lock again to escalate.
void save_and_unlock_or_escalate(const ExecutionContext& context, const StateHandle& state,
                                 StateHandle::Guard locked, std::string_view log_target);

}  // namespace vemto::daemon::scheduler
