#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include "platform/pipe.hpp"
#include "platform/process_tree.hpp"
#include "platform/task_process.hpp"

namespace vemto::daemon::platform {

namespace {

std::error_code last_error() {
    return std::error_code(errno, std::system_category());
}

class PosixTaskChild final : public vemto::daemon::platform::TaskChild {
  public:
    PosixTaskChild(int pid, vemto_lib::platform::UniqueFd stdin_writer)
        : pid_(pid), stdin_pipe_(std::make_shared<StdinPipe>(std::move(stdin_writer))) {}

    ~PosixTaskChild() override {
        // A handle dropped before its end leaves no zombie behind once the process has ended.
        if (!exit_code_) {
            (void)reap_child(pid_, Reap::if_ended);
        }
    }

    int pid() const override { return pid_; }

    std::expected<std::optional<int>, std::error_code> try_wait() override {
        if (exit_code_) {
            return exit_code_;
        }
        const auto reaped = reap_child(pid_, Reap::if_ended);
        if (!reaped || !*reaped) {
            return reaped;
        }
        record(**reaped);
        return exit_code_;
    }

    std::expected<int, std::error_code> wait() override {
        if (exit_code_) {
            return *exit_code_;
        }
        const auto reaped = reap_child(pid_, Reap::waiting);
        if (!reaped) {
            return std::unexpected(reaped.error());
        }
        record(**reaped);
        return *exit_code_;
    }

    TreeBatch::Entry kill(TreeBatch& batch) override {
        if (exit_code_) {
            return batch.settled(already_ended_error());
        }
        // The leader is not reaped here: until it is, its pid (and so its group id) cannot be
        // given to another process, and every signal of the batch reaches only this task.
        auto ended = leader_has_ended();
        if (!ended) {
            return batch.settled(ended.error());
        }
        const bool ended_by_itself = *ended;
        if (!ended_by_itself) {
            killed_ = true;
        }
        // The tree is stopped before it is killed: a process that runs while it is searched may
        // start a child that no search sees, and once a parent dies its children are re-parented
        // and the link to the task is lost.
        return batch.kill(pid_, ended_by_itself ? already_ended_error() : std::error_code{});
    }

    // A tree continued from outside since the last suspend runs again, so every suspend stops it
    // (a stopped tree takes the stop again harmlessly); the count only decides when to continue.
    TreeBatch::Entry suspend(TreeBatch& batch) override {
        if (exit_code_) {
            return batch.settled({});
        }
        ++suspensions_;
        return batch.stop(pid_);
    }

    // Without a suspension of its own to undo, a resume still continues the tree: the task may
    // have stopped itself, or something else stopped it.
    TreeBatch::Entry resume(TreeBatch& batch) override {
        if (exit_code_ || (suspensions_ > 0 && --suspensions_ > 0)) {
            return batch.settled({});
        }
        return batch.signal(pid_, SIGCONT);
    }

    TreeBatch::Entry send_signal(TreeBatch& batch, EndingSignal signal) override {
        if (exit_code_) {
            return batch.settled({});
        }
        return batch.signal(pid_, signal_number(signal));
    }

    std::shared_ptr<StdinPipe> stdin_pipe() const override { return stdin_pipe_; }

  private:
    // Whether the leader has ended, without collecting its exit status.
    std::expected<bool, std::error_code> leader_has_ended() const {
        siginfo_t info{};
        int result = 0;
        do {
            result = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
        } while (result < 0 && errno == EINTR);
        if (result < 0) {
            return std::unexpected(last_error());
        }
        return info.si_pid != 0;
    }

    static int signal_number(EndingSignal signal) {
        switch (signal) {
            case EndingSignal::Interrupt:
                return SIGINT;
            case EndingSignal::Terminate:
                return SIGTERM;
            case EndingSignal::Kill:
                break;
        }
        return SIGKILL;
    }

    void record(int status) {
        if (killed_) {
            exit_code_ = 1;
        } else if (WIFEXITED(status)) {
            exit_code_ = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            exit_code_ = 128 + WTERMSIG(status);
        } else {
            exit_code_ = 1;
        }
    }

    int pid_;
    std::shared_ptr<StdinPipe> stdin_pipe_;
    std::optional<int> exit_code_;
    bool killed_ = false;
    unsigned suspensions_ = 0;
};

}  // namespace

std::error_code already_ended_error() {
    return std::error_code(ESRCH, std::system_category());
}

std::expected<std::unique_ptr<vemto::daemon::platform::TaskChild>, std::error_code>
start_task_process(SpawnRequest request) {
    auto stdin_pipe = make_pipe();
    if (!stdin_pipe) {
        return std::unexpected(stdin_pipe.error());
    }
    request.stdin_fd = stdin_pipe->read_end.get();
    request.own_session = true;
    auto pid = spawn_process(request);
    if (!pid) {
        return std::unexpected(pid.error());
    }
    return std::make_unique<PosixTaskChild>(*pid, std::move(stdin_pipe->write_end));
}

}  // namespace vemto::daemon::platform
