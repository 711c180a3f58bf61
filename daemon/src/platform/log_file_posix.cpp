/*
 * Opens a task's log file or duplicates a descriptor with POSIX calls, and checked turns each raw
 * result into either an owned UniqueFd or the errno it failed with; write_all keeps writing until
 * the whole text is out.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/log_file.hpp"

namespace vemto::platform {

namespace {

std::expected<UniqueFd, std::error_code> checked(int fd) {
    if (fd < 0) {
        return std::unexpected(std::error_code(errno, std::system_category()));
    }
    return UniqueFd(fd);
}

}  // namespace

std::expected<UniqueFd, std::error_code> create_log_for_writing(const std::filesystem::path& path) {
    // Mode 0600 applies only when the file is created; an existing file keeps its permissions and
    // O_TRUNC empties it.
    return checked(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
}

std::expected<UniqueFd, std::error_code> open_log_for_writing(const std::filesystem::path& path) {
    return checked(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
}

std::expected<UniqueFd, std::error_code> duplicate(const UniqueFd& fd) {
    return checked(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
}

std::expected<void, std::error_code> write_all(const UniqueFd& fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd.get(), text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(std::error_code(errno, std::system_category()));
        }
        // A partial write leaves the rest in text for the next pass: 5 of 12 bytes written leaves
        // 7.
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace vemto::platform
