#include <unistd.h>

#include <fstream>
#include <string>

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
    // /proc answers for a thread's id too; only a thread-group leader is a process.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string wanted = "Tgid:\t" + std::to_string(pid);
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Tgid:")) {
            return line == wanted;
        }
    }
    return false;
}

}  // namespace vemto::daemon::platform
