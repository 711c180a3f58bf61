#include "scheduler/task_handler.hpp"

#include <fmt/format.h>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "scheduler/finish.hpp"
#include "scheduler/shutdown.hpp"
#include "scheduler/spawn.hpp"
#include "vemto_lib/error/library_error.hpp"
#include "vemto_lib/logging/logger.hpp"

namespace vemto::daemon::scheduler {

namespace {

constexpr auto pause_between_passes = std::chrono::milliseconds(300);

}  // namespace

asio::awaitable<void> run_task_handler(ExecutionContext context, StateHandle state) {
    initialize_worker_pools(*state.lock());
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (true) {
        run_pass(context, *state.lock());
        timer.expires_after(pause_between_passes);
        std::error_code error;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
        if (error == asio::error::operation_aborted) {
            co_return;
        }
    }
}

void initialize_worker_pools(InternalState& state) {
    state.worker_pools.pools.clear();
    for (const auto& [name, group] : state.state.groups) {
        state.worker_pools.pools.emplace(name, state::WorkerPool{});
    }
}

void run_pass(const ExecutionContext& context, InternalState& state) {
    scheduler::handle_finished_tasks(context, state);
    if (state.shutdown) {
        complete_shutdown(context, state);
        return;
    }
    scheduler::spawn_eligible_tasks(context, state);
}

}  // namespace vemto::daemon::scheduler
