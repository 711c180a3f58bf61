/*
 * Reads the /proc/self/exe link and turns any failure, or an empty result, into an absent path
 * rather than an error.
 */
#include <system_error>

#include "platform/own_executable.hpp"

namespace vemto::daemon::platform {

std::optional<std::filesystem::path> own_executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) {
        return std::nullopt;
    }
    return path;
}

}  // namespace vemto::daemon::platform
