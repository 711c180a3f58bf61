#include "scheduler/wake.hpp"

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>

namespace vemto::daemon::scheduler {

struct TaskHandlerWake::Shared {
    explicit Shared(asio::any_io_executor executor) : timer(std::move(executor)) {}

    // Touched only on the loop's own thread.
    asio::steady_timer timer;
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

asio::awaitable<void> TaskHandlerWake::wait_until(
    std::chrono::steady_clock::time_point deadline) const {
    if (shared_->pending.exchange(false)) {
        co_return;
    }
    shared_->timer.expires_at(deadline);
    std::error_code ignored;
    // A cancel is a notification; either way the wait is over.
    auto waiting = shared_->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    co_await std::move(waiting);
    shared_->pending.store(false);
}

}  // namespace vemto::daemon::scheduler
