#include <signal.h>

#include <cerrno>
#include <ctime>

#include "platform/stdin_pipe.hpp"

namespace vemto::daemon::platform {

namespace {

// Blocks SIGPIPE on the calling thread while it lives, and on the way out takes back a SIGPIPE
// that a write raised meanwhile, so that a reader that went away is only an error code.
class SigpipeGuard {
  public:
    SigpipeGuard() {
        sigemptyset(&sigpipe_);
        sigaddset(&sigpipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &sigpipe_, &previous_);
    }

    ~SigpipeGuard() {
        if (!was_pending_) {
            const timespec no_wait{0, 0};
            while (sigtimedwait(&sigpipe_, nullptr, &no_wait) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }

    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

  private:
    sigset_t sigpipe_;
    sigset_t previous_;
    bool was_pending_ = false;
};

}  // namespace

StdinPipe::StdinPipe(vemto_lib::platform::UniqueFd write_end) : write_end_(std::move(write_end)) {}

std::expected<void, std::error_code> StdinPipe::write_all(std::string_view bytes) {
    const std::lock_guard turn(turn_);
    const SigpipeGuard guard;
    return vemto_lib::platform::write_all(write_end_.get(), bytes);
}

}  // namespace vemto::daemon::platform
