/*
 * Closes owned descriptors on reset, on move assignment and on destruction. It also makes pipes
 * whose two ends are flagged close-on-exec by the same call that opens them.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.hpp"

namespace vemto::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this check, a self-move would close the descriptor it then keeps.
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    reset();
}

void UniqueFd::reset() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::expected<Pipe, std::error_code> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::unexpected(std::error_code(errno, std::system_category()));
    }
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace vemto::platform
