#include <sys/wait.h>

#include <cerrno>

#include "platform/callback_process.hpp"

namespace vemto::daemon::platform {

namespace {

class PosixCallbackProcess final : public CallbackProcess {
  public:
    explicit PosixCallbackProcess(int pid) : pid_(pid) {}

    int pid() const override { return pid_; }

    std::expected<std::optional<int>, std::error_code> try_wait() override {
        int status = 0;
        pid_t reaped = 0;
        do {
            reaped = ::waitpid(pid_, &status, WNOHANG);
        } while (reaped < 0 && errno == EINTR);
        if (reaped < 0) {
            return std::unexpected(std::error_code(errno, std::system_category()));
        }
        if (reaped == 0) {
            return std::nullopt;
        }
        if (WIFEXITED(status)) {
            return WEXITSTATUS(status);
        }
        return 128 + WTERMSIG(status);
    }

  private:
    int pid_;
};

}  // namespace

std::expected<std::unique_ptr<CallbackProcess>, std::error_code> start_callback_process(
    const SpawnRequest& request) {
    SpawnRequest ordinary = request;
    ordinary.own_session = false;
    auto pid = spawn_process(ordinary);
    if (!pid) {
        return std::unexpected(pid.error());
    }
    return std::make_unique<PosixCallbackProcess>(*pid);
}

}  // namespace vemto::daemon::platform
