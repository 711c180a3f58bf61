#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <asio/post.hpp>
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

StdinPipe::StdinPipe(vemto_lib::platform::UniqueFd write_end) : write_end_(std::move(write_end)) {
    // Only the daemon's end: the task's reading end is a description of its own and still blocks.
    const int flags = ::fcntl(write_end_.get(), F_GETFL);
    if (flags >= 0) {
        (void)::fcntl(write_end_.get(), F_SETFL, flags | O_NONBLOCK);
    }
}

std::unique_ptr<StdinPipe::Writer> StdinPipe::line_up(asio::any_io_executor executor) {
    auto place = std::make_shared<Place>(std::move(executor));
    {
        const std::lock_guard lock(line_mutex_);
        line_.push_back(place);
    }
    return std::make_unique<Writer>(shared_from_this(), std::move(place));
}

bool StdinPipe::is_first(const Place& place) {
    const std::lock_guard lock(line_mutex_);
    return !line_.empty() && line_.front().get() == &place;
}

void StdinPipe::leave(const std::shared_ptr<Place>& place) {
    std::shared_ptr<Place> next;
    {
        const std::lock_guard lock(line_mutex_);
        const bool was_first = !line_.empty() && line_.front() == place;
        std::erase(line_, place);
        if (was_first && !line_.empty()) {
            next = line_.front();
        }
    }
    if (next) {
        // Its timer belongs to its own event loop.
        auto& executor = next->executor;
        asio::post(executor, [next = std::move(next)] { next->turn.cancel(); });
    }
}

StdinPipe::Writer::Writer(std::shared_ptr<StdinPipe> pipe, std::shared_ptr<Place> place)
    : pipe_(std::move(pipe)), place_(std::move(place)) {}

StdinPipe::Writer::~Writer() {
    pipe_->leave(place_);
}

std::expected<std::size_t, std::error_code> StdinPipe::Writer::write_some(std::string_view bytes) {
    if (bytes.empty() || !pipe_->is_first(*place_)) {
        return 0;
    }
    const SigpipeGuard guard;
    for (;;) {
        const ssize_t written = ::write(pipe_->write_end_.get(), bytes.data(), bytes.size());
        if (written >= 0) {
            return static_cast<std::size_t>(written);
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return 0;
        }
        if (errno != EINTR) {
            return std::unexpected(std::error_code(errno, std::system_category()));
        }
    }
}

bool StdinPipe::Writer::watch_pipe(std::chrono::milliseconds at_most) {
    place_->turn.expires_after(at_most);
    if (!pipe_->is_first(*place_)) {
        return false;
    }
    if (!watched_) {
        const int watched_end = ::fcntl(pipe_->write_end_.get(), F_DUPFD_CLOEXEC, 0);
        if (watched_end < 0) {
            // Without a descriptor to watch, the pipe is tried again after the whole wait.
            return false;
        }
        watched_.emplace(place_->executor, watched_end);
    }
    return true;
}

}  // namespace vemto::daemon::platform
