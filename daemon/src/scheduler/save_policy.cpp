/*
 * Turns a failed state save into an emergency shutdown request, after logging the error under the
 * caller's log target. One entry saves while the caller holds the state; the other saves and
 * releases the caller's lock.
 */
#include "scheduler/save_policy.hpp"

#include "scheduler/shutdown.hpp"
#include "vemto_lib/logging/logger.hpp"

namespace vemto::daemon::scheduler {

void escalate_save_failure(const ExecutionContext& context, InternalState& state,
                           std::string_view error, std::string_view log_target) {
    vemto_lib::logging::logger_for(log_target)
        ->error("Initializing graceful shutdown. Encountered error in TaskHandler: {}", error);
    request_shutdown(context, state, vemto_lib::message::ShutdownKind::Emergency);
}

void save_state_or_escalate(const ExecutionContext& context, InternalState& state,
                            std::string_view log_target) {
    // A successful save does nothing more; only the error's message is passed on.
    if (auto saved = context.save_state(state); !saved) {
        escalate_save_failure(context, state, saved.error().message, log_target);
    }
}

void save_and_unlock_or_escalate(const ExecutionContext& context, const StateHandle& state,
                                 StateHandle::Guard locked, std::string_view log_target) {
    if (auto saved = context.save_state.and_unlock(std::move(locked)); !saved) {
        // and_unlock has consumed the guard, so the state is locked again here to request the
        // shutdown.
        escalate_save_failure(context, *state.lock(), saved.error().message, log_target);
    }
}

}  // namespace vemto::daemon::scheduler
