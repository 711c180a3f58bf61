#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error_report.hpp"

namespace vemto::daemon::service {

inline constexpr std::string_view unit_name = "vemtod.service";

// Names the environment variable that moves the unit directory away from the system's, so that
// tests never touch the real one.
inline constexpr const char* unit_directory_variable = "VEMTO_SERVICE_UNIT_DIR";

// Where the unit file lives: the system's unit directory unless the variable above names another.
std::filesystem::path unit_directory();

// The options of the install command that the service and every daemon it starts run with.
struct LaunchOptions {
    std::optional<std::filesystem::path> config;
    std::optional<std::string> profile;
};

// "--config" and the path, "--profile" and the name, each only when given.
std::vector<std::string> daemon_options(const LaunchOptions& options);

// One command-line argument as the service manager reads it back from a unit file: quoted when it
// holds blanks or quotes, with its specifiers ("%"), variables ("$") and control characters
// escaped.
std::string quote_unit_argument(std::string_view argument);

// The whole unit file of the service run by `executable` with `options`, or why the service
// manager could not run them as given: it reads unit files as UTF-8 only, and refuses a program
// path holding quotes, backslashes or control characters.
std::expected<std::string, errors::ErrorReport> unit_file_text(
    const std::filesystem::path& executable, const LaunchOptions& options);

}  // namespace vemto::daemon::service
