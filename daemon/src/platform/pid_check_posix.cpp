#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/pid_check.hpp"

namespace vemto::daemon::platform {

std::uint32_t current_process_id() {
    return static_cast<std::uint32_t>(getpid());
}

bool other_process_exists(std::uint32_t pid) {
    // A reused id (containers start every daemon as the same low pid) must not make a stale pid
    // file look like a running daemon.
    if (pid == current_process_id()) {
        return false;
    }
    std::error_code ignored;
    return std::filesystem::exists("/proc/" + std::to_string(pid), ignored);
}

}  // namespace vemto::daemon::platform
