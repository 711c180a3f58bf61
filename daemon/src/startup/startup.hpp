#pragma once

#include <expected>
#include <filesystem>
#include <span>

#include "errors/error_report.hpp"

namespace vemto::daemon::startup {

using errors::ErrorReport;

// The program: parses the command line, prepares everything the daemon needs and runs it.
// Returns the process's exit code.
int daemon_entry(std::span<const char* const> arguments);

// The vemto directory and its "log", "certs" and "task_logs" sub-directories; entries that exist
// in any form are left alone.
std::expected<void, ErrorReport> create_vemto_directories(
    const std::filesystem::path& vemto_directory);

}  // namespace vemto::daemon::startup
