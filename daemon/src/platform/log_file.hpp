#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/unique_fd.hpp"

namespace vemto::platform {

// Creates or empties a task's log file for its process to write (owner-only access, since task
// output can hold secrets). The descriptor is close-on-exec like every other of the daemon's.
std::expected<UniqueFd, std::error_code> create_log_for_writing(const std::filesystem::path& path);

// Opens an existing log file for writing from its start, without emptying it.
std::expected<UniqueFd, std::error_code> open_log_for_writing(const std::filesystem::path& path);

// Duplicates a descriptor, close-on-exec.
std::expected<UniqueFd, std::error_code> duplicate(const UniqueFd& fd);

// Writes all of `text`.
std::expected<void, std::error_code> write_all(const UniqueFd& fd, std::string_view text);

}  // namespace vemto::platform
