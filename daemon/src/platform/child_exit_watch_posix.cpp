/*
 * Turns SIGCHLD into asio events with a self-pipe: the signal handler writes one byte to a
 * process-wide non-blocking pipe. Each watch duplicates the pipe's reading end into its own
 * `stream_descriptor`. A chain of `async_wait` calls drains the pipe, calls `on_exit` and re-arms
 * itself, with the shared `Listening` state kept alive by whichever wait is pending. The
 * destructor sets `stopped` and cancels to end the chain. The pipe and the handler are installed
 * once, on the first `start`.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>
#include <cerrno>
#include <mutex>

#include "platform/child_exit_watch.hpp"

namespace vemto::daemon::platform {
namespace {

// The self-pipe of SIGCHLD: the handler writes a byte, watches wait for the reading end.
// One for the whole process, made once and never closed.
int signal_pipe[2] = {-1, -1};

void on_child_signal(int) {
    // `write` may change `errno`, and the interrupted code may be about to read it, so it is saved
    // and restored.
    const int saved = errno;
    // A full pipe already says that something ended.
    [[maybe_unused]] const auto written = ::write(signal_pipe[1], "c", 1);
    errno = saved;
}

std::error_code install_signal_pipe() {
    // Non-blocking ends keep the handler from blocking on a full pipe and let `drain` stop once
    // the pipe is empty.
    if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return {errno, std::system_category()};
    }
    struct sigaction action = {};
    action.sa_handler = on_child_signal;
    sigemptyset(&action.sa_mask);
    // Restarted calls keep every blocking read, write and wait of the daemon's threads free of
    // EINTR.
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    if (::sigaction(SIGCHLD, &action, nullptr) != 0) {
        return {errno, std::system_category()};
    }
    return {};
}

std::error_code signal_pipe_ready() {
    static std::once_flag once;
    static std::error_code installed;
    // Whatever the first install returns is kept and handed to every later caller, so a failed
    // install is never retried.
    std::call_once(once, [] { installed = install_signal_pipe(); });
    return installed;
}

void drain(int fd) {
    char bytes[64];
    // Reads until the pipe is empty, when `read` fails because no byte waits. Bytes from several
    // signals are collapsed into one `on_exit` call this way.
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
}

}  // namespace

struct ChildExitWatch::Listening {
    asio::posix::stream_descriptor descriptor;
    std::function<void()> on_exit;
    bool stopped = false;
};

namespace {

void wait_for_exits(std::shared_ptr<ChildExitWatch::Listening> listening) {
    auto& descriptor = listening->descriptor;
    descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                          [listening = std::move(listening)](std::error_code error) mutable {
                              // `stopped` is checked as well as the error, so a wakeup already
                              // queued when the destructor ran still returns without calling
                              // `on_exit`.
                              if (error || listening->stopped) {
                                  return;
                              }
                              drain(listening->descriptor.native_handle());
                              listening->on_exit();
                              // Moving the `shared_ptr` into the next wait keeps `Listening` alive
                              // while any wait is pending, even after the `ChildExitWatch` is
                              // gone.
                              wait_for_exits(std::move(listening));
                          });
}

}  // namespace

std::expected<std::unique_ptr<ChildExitWatch>, std::error_code> ChildExitWatch::start(
    asio::any_io_executor executor, std::function<void()> on_exit) {
    if (const auto error = signal_pipe_ready()) {
        return std::unexpected(error);
    }
    // Duplicating gives this watch its own descriptor, so closing it when `Listening` is destroyed
    // leaves the process-wide pipe open.
    const int reading = ::fcntl(signal_pipe[0], F_DUPFD_CLOEXEC, 0);
    if (reading < 0) {
        return std::unexpected(std::error_code(errno, std::system_category()));
    }
    auto listening = std::make_shared<Listening>(
        Listening{asio::posix::stream_descriptor(std::move(executor), reading), std::move(on_exit)});
    wait_for_exits(listening);
    // The constructor is private, which `std::make_unique` cannot reach, so `new` is used here.
    return std::unique_ptr<ChildExitWatch>(new ChildExitWatch(std::move(listening)));
}

ChildExitWatch::ChildExitWatch(std::shared_ptr<Listening> listening)
    : listening_(std::move(listening)) {}

ChildExitWatch::~ChildExitWatch() {
    // `stopped` is set before the cancel, so a completion that was already queued also sees it and
    // returns without calling `on_exit`.
    listening_->stopped = true;
    std::error_code ignored;
    listening_->descriptor.cancel(ignored);
}

}  // namespace vemto::daemon::platform
