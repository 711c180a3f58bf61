/*
 * Starts callback processes through `spawn_process` with `own_session` forced off, and wraps each
 * pid in a handle that polls for the child's end without blocking. Dropping the handle leaves the
 * child running.
 */
#include "platform/callback_process.hpp"
#include "platform/process_spawn.hpp"

namespace vemto::daemon::platform {

namespace {

class PosixCallbackProcess final : public CallbackProcess {
  public:
    explicit PosixCallbackProcess(int pid) : pid_(pid) {}

    int pid() const override { return pid_; }

    std::expected<std::optional<int>, std::error_code> try_wait() override {
        const auto reaped = reap_child(pid_, Reap::if_ended);
        // Errors and the "still running" nullopt pass through unchanged; only an ended child has
        // its status converted into an exit code.
        if (!reaped || !*reaped) {
            return reaped;
        }
        return exit_code_of(**reaped);
    }

  private:
    int pid_;
};

}  // namespace

std::expected<std::unique_ptr<CallbackProcess>, std::error_code> start_callback_process(
    const SpawnRequest& request) {
    // The request is copied, so the caller's `own_session` flag is left as it was.
    SpawnRequest ordinary = request;
    ordinary.own_session = false;
    auto pid = spawn_process(ordinary);
    if (!pid) {
        return std::unexpected(pid.error());
    }
    return std::make_unique<PosixCallbackProcess>(*pid);
}

}  // namespace vemto::daemon::platform
