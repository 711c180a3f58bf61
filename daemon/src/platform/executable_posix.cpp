/*
 * Reads the /proc/self/exe link for the running program's file and passes back the filesystem
 * error when the link cannot be read.
 */
#include "platform/executable.hpp"

namespace vemto::daemon::platform {

std::expected<std::filesystem::path, std::error_code> current_executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::unexpected(error);
    }
    return path;
}

}  // namespace vemto::daemon::platform
