#pragma once
#include <expected>
#include <optional>
#include <system_error>

namespace vemto::daemon::platform {

// The owned handle of a started task's process tree (its own session and process group).
// Exit statuses are reaped once and cached, so every query after the end answers the same code.
class TaskChild {
  public:
    virtual ~TaskChild() = default;

    // Process id of the tree's leader.
    virtual int pid() const = 0;

    // Non-blocking: nullopt while the leader runs, its exit code once it has ended
    // (a leader ended by a signal reports 128 + signal number, a killed tree reports 1).
    virtual std::expected<std::optional<int>, std::error_code> try_wait() = 0;

    // Blocks until the leader has ended and returns its exit code (as try_wait).
    virtual std::expected<int, std::error_code> wait() = 0;

    // Kills every process of the tree; the recorded exit code becomes 1.
    virtual std::expected<void, std::error_code> kill() = 0;

    // Suspend or resume every process of the tree.
    virtual std::expected<void, std::error_code> suspend() = 0;
    virtual std::expected<void, std::error_code> resume() = 0;
};

}  // namespace vemto::daemon::platform
