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

    std::expected<void, std::error_code> kill() override {
        if (exit_code_) {
            return std::unexpected(already_ended_error());
        }
        // The leader is not reaped here: until it is, its pid (and so its group id) cannot be
        // given to another process, and every signal below reaches only this task.
        auto ended = leader_has_ended();
        if (!ended) {
            return std::unexpected(ended.error());
        }
        const bool ended_by_itself = *ended;
        if (!ended_by_itself) {
            killed_ = true;
        }
        // The tree is stopped first: a process that runs while it is searched may start a child
        // that no search sees, and once a parent dies its children are re-parented and the link
        // to the task is lost. What the stop found, and every member of the groups it stopped,
        // then dies with nothing running.
        auto stopped = stop_process_tree(pid_);
        if (!stopped) {
            return std::unexpected(stopped.error());
        }
        signal_groups(stopped->groups, SIGKILL);
        signal_processes(stopped->processes, SIGKILL);
        if (::killpg(pid_, SIGKILL) != 0 && errno != ESRCH) {
            return std::unexpected(last_error());
        }
        if (ended_by_itself) {
            return std::unexpected(already_ended_error());
        }
        return {};
    }

    // Once the exit status is collected, the pid may belong to another process: nothing is sent.
    std::expected<void, std::error_code> suspend() override {
        if (!exit_code_ && ++suspensions_ == 1) {
            auto stopped = stop_process_tree(pid_);
            if (!stopped) {
                return std::unexpected(stopped.error());
            }
        }
        return {};
    }

    // Without a suspension of its own to undo, a resume still continues the tree: the task may
    // have stopped itself, or something else stopped it.
    std::expected<void, std::error_code> resume() override {
        if (exit_code_) {
            return {};
        }
        if (suspensions_ > 0 && --suspensions_ > 0) {
            return {};
        }
        return signal_tree(SIGCONT);
    }

    std::expected<void, std::error_code> send_signal(EndingSignal signal) override {
        if (exit_code_) {
            return {};
        }
        return signal_tree(signal_number(signal));
    }

    std::shared_ptr<StdinPipe> stdin_pipe() const override { return stdin_pipe_; }

  private:
    // The group gets the signal at once, as a terminal signals its foreground job: a shell that
    // traps an ending signal could otherwise see the child it waits for end first and exit
    // normally before its own signal arrives. The processes that left the group are looked for
    // before it, since a signal that lets processes run on and end cuts an ended parent's
    // children off from the task.
    std::expected<void, std::error_code> signal_tree(int number) {
        const auto elsewhere = process_tree(pid_, TreeMembers::outside_leader_group);
        if (::killpg(pid_, number) != 0 && errno != ESRCH) {
            return std::unexpected(last_error());
        }
        signal_processes(elsewhere, number);
        return {};
    }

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
