/*
 * Replaces fsync for the whole test program. Each call first passes the shared FlushGate, which
 * blocks while closed and counts waiting flushes so that wait_until_held can see one. It then
 * fails directories with EIO when asked, and otherwise makes the system call.
 */
#include "support/flush_control.hpp"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace vemto_test {

std::atomic<bool> directory_flush_fails = false;

void FlushGate::wait_until_held() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_ > 0; });
}

void FlushGate::pass() {
    std::unique_lock lock(mutex_);
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !closed_; });
    --held_;
}

void FlushGate::set_closed(bool closed) {
    const std::lock_guard lock(mutex_);
    closed_ = closed;
    changed_.notify_all();
}

FlushGate& flush_gate() {
    static FlushGate gate;
    return gate;
}

}  // namespace vemto_test

extern "C" int fsync(int fd) {
    vemto_test::flush_gate().pass();
    struct stat status {};
    if (vemto_test::directory_flush_fails && ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        errno = EIO;
        return -1;
    }
    // Uses the raw system call, since calling fsync here would reach this function again.
    return static_cast<int>(::syscall(SYS_fsync, fd));
}
