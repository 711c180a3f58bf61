#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>

namespace vemto::daemon::scheduler {

// Cuts the task handler's pause short. Whoever changes what a pass may do (a request that adds,
// starts, enqueues or regroups tasks; a child process that ends) notifies it, so the next pass
// starts at once instead of up to a whole pause later. Copies share one wake; a default-made
// wake belongs to no loop and notifying it does nothing.
//
// The loop also runs the listener, whose accepts must not wait for the queue to go quiet: every
// wait, however short, first lets everything that is ready on the loop run.
class TaskHandlerWake {
  public:
    TaskHandlerWake() = default;
    // A wake for the loop that runs on `loop_executor`, which must run on a single thread.
    explicit TaskHandlerWake(asio::any_io_executor loop_executor);

    // Safe from any thread, with or without the state lock held.
    void notify() const;

    bool belongs_to_loop() const { return shared_ != nullptr; }

    // For the loop itself: returns at `deadline`, or as soon as notified. A notification that
    // came while the loop was busy ends the next wait after the loop's turn, so none is lost.
    asio::awaitable<void> wait_until(std::chrono::steady_clock::time_point deadline) const;

    // For the loop itself, between two steps of its work: returns once the loop has run the
    // handlers that were ready, the sockets' completions among them. Notifications stay for the
    // next `wait_until`.
    asio::awaitable<void> give_way() const;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace vemto::daemon::scheduler
