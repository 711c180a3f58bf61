#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace vemto::daemon::platform {

// The absolute path of the running program's file.
std::expected<std::filesystem::path, std::error_code> current_executable_path();

}  // namespace vemto::daemon::platform
