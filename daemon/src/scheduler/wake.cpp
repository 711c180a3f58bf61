#include "scheduler/wake.hpp"

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>

namespace vemto::daemon::scheduler {

namespace {

using Clock = std::chrono::steady_clock;

// Waits on `timer` until `until`. A time already past still goes through the loop's reactor: the
// timer completes in the reactor's next round after the sockets that are ready then, and the
// handlers queued before that round run first too. A posted continuation, or none at all, would
// come back before the sockets' completions, and a loop that is always notified would run pass
// after pass while the listener's accept never completes.
asio::awaitable<void> wait_on(asio::steady_timer& timer, Clock::time_point until) {
    timer.expires_at(until);
    std::error_code ignored;
    // A cancel is a notification; either way the wait is over.
    auto waiting = timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    co_await std::move(waiting);
}

}  // namespace

struct TaskHandlerWake::Shared {
    explicit Shared(asio::any_io_executor executor) : timer(executor), turn(std::move(executor)) {}

    // Both touched only on the loop's own thread. Notifications cancel `timer`; `turn` is never
    // cancelled, so a wait on it always comes back through the reactor.
    asio::steady_timer timer;
    asio::steady_timer turn;
    std::atomic<bool> pending = false;
};

TaskHandlerWake::TaskHandlerWake(asio::any_io_executor loop_executor)
    : shared_(std::make_shared<Shared>(std::move(loop_executor))) {}

void TaskHandlerWake::notify() const {
    if (!shared_) {
        return;
    }
    // The flag first: a wait that begins before the cancel runs sees it and does not wait.
    shared_->pending.store(true);
    asio::post(shared_->timer.get_executor(), [shared = shared_] { shared->timer.cancel(); });
}

asio::awaitable<void> TaskHandlerWake::wait_until(Clock::time_point deadline) const {
    if (shared_->pending.exchange(false)) {
        auto turn = give_way();
        co_await std::move(turn);
        co_return;
    }
    auto waiting = wait_on(shared_->timer, deadline);
    co_await std::move(waiting);
    shared_->pending.store(false);
}

asio::awaitable<void> TaskHandlerWake::give_way() const {
    // Now, not the earliest time point: either ends the turn in the reactor's next round, which
    // makes a wait of zero of any expiry already reached. Now needs nothing more; the earliest
    // time point works only because the reactor saturates the difference it takes between that
    // point and now, where plain subtraction would overflow.
    auto waiting = wait_on(shared_->turn, Clock::now());
    co_await std::move(waiting);
}

}  // namespace vemto::daemon::scheduler
