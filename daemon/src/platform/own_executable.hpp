#pragma once

#include <filesystem>
#include <optional>

namespace vemto::daemon::platform {

// The file the running program was started from; nothing when the system cannot tell.
std::optional<std::filesystem::path> own_executable_path();

}  // namespace vemto::daemon::platform
