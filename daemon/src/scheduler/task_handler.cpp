#include "scheduler/task_handler.hpp"

#include <fmt/format.h>

#include <asio/this_coro.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/child_exit_watch.hpp"
#include "scheduler/callbacks.hpp"
#include "scheduler/finish.hpp"
#include "scheduler/queue_maintenance.hpp"
#include "scheduler/save_policy.hpp"
#include "scheduler/shutdown.hpp"
#include "scheduler/spawn.hpp"
#include "vemto_lib/error/library_error.hpp"
#include "vemto_lib/logging/logger.hpp"
#include "vemto_lib/time/date_time.hpp"

namespace vemto::daemon::scheduler {

namespace {

using Clock = std::chrono::steady_clock;
using vemto_lib::task::TaskStatus;

constexpr std::string_view log_target = "vemto::daemon::task_handler";

// Reaps ended callbacks and finished tasks, then either completes a pending shutdown (which
// keeps the lock to the end of the process) or maintains the queue and starts the first task.
// True when the state changed in a way the caller must save.
bool first_step_of_pass(const ExecutionContext& context, InternalState& state) {
    scheduler::reap_callbacks(state);
    const bool finished = scheduler::handle_finished_tasks(context, state);
    if (state.shutdown) {
        complete_shutdown(context, state);
        return finished;
    }
    scheduler::maintain_queue(context, state);
    return scheduler::start_next_task(context, state) || finished;
}

}  // namespace

asio::awaitable<void> run_task_handler(ExecutionContext context, StateHandle state,
                                       std::chrono::milliseconds longest_pause) {
    const auto executor = co_await asio::this_coro::executor;
    if (!context.wake.belongs_to_loop()) {
        context.wake = TaskHandlerWake(executor);
    }
    auto watch = platform::ChildExitWatch::start(executor, [wake = context.wake] { wake.notify(); });
    if (!watch) {
        vemto_lib::logging::logger_for(log_target)
            ->warn("Ended tasks are noticed only every {} ms: {}", longest_pause.count(),
                   watch.error().message());
    }
    initialize_worker_pools(*state.lock());
    while (true) {
        run_pass(context, state);
        const auto next_pass = pause_end(*state.lock(), longest_pause);
        auto pausing = context.wake.wait_until(next_pass);
        co_await std::move(pausing);
    }
}

Clock::time_point pause_end(const InternalState& state, std::chrono::milliseconds longest_pause) {
    const auto now = Clock::now();
    const auto wall_now = vemto_lib::time::DateTime::now();
    auto end = now + longest_pause;
    for (const auto& [id, task] : state.state.tasks) {
        const auto* stashed = std::get_if<TaskStatus::Stashed>(&task.status.variant);
        if (stashed == nullptr || !stashed->enqueue_at) {
            continue;
        }
        const auto until =
            vemto_lib::time::saturating_duration_between(wall_now, *stashed->enqueue_at);
        if (until > Clock::duration::zero() && until < longest_pause) {
            end = std::min(end, now + std::chrono::duration_cast<Clock::duration>(until));
        }
    }
    return end;
}

void initialize_worker_pools(InternalState& state) {
    state.worker_pools.pools.clear();
    for (const auto& [name, group] : state.state.groups) {
        state.worker_pools.pools.emplace(name, state::WorkerPool{});
    }
}

void run_pass(const ExecutionContext& context, const StateHandle& state) {
    // Each step is a critical section of its own that ends with its save: requests go on while
    // the save waits for the disk, and the next step looks at the state afresh. A started task
    // is on disk before the next one starts; ended tasks go with the first start's save.
    for (bool first_step = true;; first_step = false) {
        auto locked = state.lock();
        const bool changed =
            first_step ? first_step_of_pass(context, *locked) : start_next_task(context, *locked);
        if (!changed) {
            return;
        }
        save_and_unlock_or_escalate(context, state, std::move(locked), log_target);
    }
}

}  // namespace vemto::daemon::scheduler
