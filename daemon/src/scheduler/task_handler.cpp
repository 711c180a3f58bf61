#include "scheduler/task_handler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <asio/this_coro.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/child_exit_watch.hpp"
#include "platform/process_spawn.hpp"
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

// Reaps ended callbacks and finished tasks. True when a task ended: the caller saves.
bool collect_ended(const ExecutionContext& context, InternalState& state) {
    scheduler::reap_callbacks(state);
    return scheduler::handle_finished_tasks(context, state);
}

std::size_t queued_tasks(const InternalState& state) {
    return static_cast<std::size_t>(std::ranges::count_if(state.state.tasks, [](const auto& entry) {
        return entry.second.status.template is<TaskStatus::Queued>();
    }));
}

// The steps of one pass, each a critical section of its own that ends with its save: requests go
// on while the save waits for the disk, and the next step looks at the state afresh. A started
// task is on disk before the next one starts; tasks that ended go with the step's save.
class PassSteps {
  public:
    // Runs the next step; false once the pass is over.
    bool next(const ExecutionContext& context, const StateHandle& state) {
        auto locked = state.lock();
        const bool changed = first_ ? first_step(context, *locked) : later_step(context, *locked);
        if (changed) {
            save_and_unlock_or_escalate(context, state, std::move(locked), log_target);
        }
        return changed;
    }

  private:
    // Collects what ended, then either completes a pending shutdown (which keeps the lock to the
    // end of the process) or maintains the queue and starts the first task.
    bool first_step(const ExecutionContext& context, InternalState& state) {
        first_ = false;
        const bool ended = collect_ended(context, state);
        if (state.shutdown) {
            complete_shutdown(context, state);
            return ended;
        }
        scheduler::maintain_queue(context, state);
        const NextStart start = start_next_task(context, state);
        starts_left_ = start == NextStart::waits_for_descriptors ? 0 : queued_tasks(state);
        return start == NextStart::started || ended;
    }

    // Collects what ended since the last step before the next start: a long pass holds no ended
    // task's zombie and descriptor, and shows it Done while it goes on. Looking costs one system
    // call while nothing ended; a task whose end was collected elsewhere waits for the next pass.
    bool later_step(const ExecutionContext& context, InternalState& state) {
        if (starts_left_ == 0) {
            return false;
        }
        --starts_left_;
        const bool ended = platform::any_child_has_ended() && collect_ended(context, state);
        // What an end decides for the queue (the dependents of a failed task fail, a reset group
        // whose last task ended completes) is settled before the next start, as in a first step.
        if (ended && !state.shutdown) {
            scheduler::maintain_queue(context, state);
        }
        const NextStart start = start_next_task(context, state);
        if (start == NextStart::waits_for_descriptors) {
            starts_left_ = 0;
        }
        return start == NextStart::started || ended;
    }

    bool first_ = true;
    // A pass starts no more tasks than were queued after its first step: tasks queued meanwhile
    // wait for the next pass. So a pass ends, and sees the tasks that ended, even while clients
    // keep adding tasks to a group without a limit faster than one start and save each. A start
    // held back for lack of descriptors ends the starting: the next pass tries again, woken by
    // the end of a task.
    std::size_t starts_left_ = 0;
};

}  // namespace

asio::awaitable<void> run_task_handler(ExecutionContext context, StateHandle state,
                                       std::chrono::milliseconds longest_pause) {
    const auto executor = co_await asio::this_coro::executor;
    if (!context.wake.belongs_to_loop()) {
        context.wake = TaskHandlerWake(executor);
    }
    auto watch =
        platform::ChildExitWatch::start(executor, [wake = context.wake] { wake.notify(); });
    if (!watch) {
        vemto_lib::logging::logger_for(log_target)
            ->warn("Ended tasks are noticed only every {} ms: {}", longest_pause.count(),
                   watch.error().message());
    }
    initialize_worker_pools(*state.lock());
    while (true) {
        // The loop's other work, the listener's accepts among it, has its turn between two steps:
        // a pass through a long queue in a group without a limit starts one task after the other.
        for (PassSteps pass; pass.next(context, state);) {
            auto turn = context.wake.give_way();
            co_await std::move(turn);
        }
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
    PassSteps pass;
    while (pass.next(context, state)) {
    }
}

}  // namespace vemto::daemon::scheduler
