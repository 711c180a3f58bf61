#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <system_error>

#include "platform/process_tree.hpp"
#include "platform/stdin_pipe.hpp"

namespace vemto::daemon::platform {

// Signals that end a process, as a client may send them to a task's tree.
enum class EndingSignal : std::uint8_t { Interrupt, Terminate, Kill };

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

    // The actions below join a batch that the caller runs once every task has joined; each
    // returns where its answer is found once the batch has run. A child whose exit status has been
    // collected adds nothing: its pid may belong to another process by then.

    // Kills every process of the tree; the recorded exit code becomes 1. Answers
    // `already_ended_error()` when the leader had ended by itself.
    virtual TreeBatch::Entry kill(TreeBatch& batch) = 0;

    // Suspend or resume every process of the tree. Every suspend stops the tree, which may have
    // been continued from outside meanwhile; suspensions count, so the tree runs again once a
    // resume has undone each of them, and a resume with none to undo continues it all the same.
    virtual TreeBatch::Entry suspend(TreeBatch& batch) = 0;
    virtual TreeBatch::Entry resume(TreeBatch& batch) = 0;

    // Delivers the signal to every process of the tree; the task ends, if it does, as its
    // leader ends (the exit code tells the signal).
    virtual TreeBatch::Entry send_signal(TreeBatch& batch, EndingSignal signal) = 0;

    // The writing end of the leader's standard input; null only for a child started without one.
    virtual std::shared_ptr<StdinPipe> stdin_pipe() const = 0;
};

}  // namespace vemto::daemon::platform
