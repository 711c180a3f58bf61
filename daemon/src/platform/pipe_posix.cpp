/*
 * Makes a pipe with both ends close-on-exec from the moment pipe2 creates them, so a child started
 * from another thread cannot inherit them; a failure comes back as errno.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/pipe.hpp"

namespace vemto::daemon::platform {

std::expected<Pipe, std::error_code> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::unexpected(std::error_code(errno, std::system_category()));
    }
    return Pipe{vemto_lib::platform::UniqueFd(fds[0]), vemto_lib::platform::UniqueFd(fds[1])};
}

}  // namespace vemto::daemon::platform
