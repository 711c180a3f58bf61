#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "errors/error_report.hpp"
#include "vemto_lib/error/library_error.hpp"

namespace vemto::daemon::startup {

using errors::ErrorReport;

// Reads a pid file's content: an optional "+" and decimal digits that fit 32 bits, nothing else.
// On failure, returns the parser's reason.
std::expected<std::uint32_t, std::string> parse_pid(std::string_view text);

// Refuses to start when the file names another running process, then writes the own id.
std::expected<void, ErrorReport> create_pid_file(const std::filesystem::path& path);

vemto_lib::Result<void> remove_pid_file(const std::filesystem::path& path);

}  // namespace vemto::daemon::startup
