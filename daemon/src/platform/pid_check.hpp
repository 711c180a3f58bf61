#pragma once

#include <cstdint>

namespace vemto::daemon::platform {

// The id of the running process.
std::uint32_t current_process_id();

// Whether a process other than this one holds `pid` (a thread's id is no process).
bool other_process_exists(std::uint32_t pid);

}  // namespace vemto::daemon::platform
