#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <variant>

namespace vemto::daemon::startup {

enum class ServiceAction { Run, Install, Uninstall, Start, Stop };

// The parsed command line.
struct CliArguments {
    std::uint8_t verbose = 0;
    bool daemonize = false;
    std::optional<std::filesystem::path> config;
    std::optional<std::string> profile;
    std::optional<ServiceAction> service;

    friend bool operator==(const CliArguments&, const CliArguments&) = default;
};

// The command line asked for output instead of a run (help, version) or was wrong; the output has
// been written and the process ends with this code.
struct CliExit {
    int code;
};

inline constexpr int usage_error_exit_code = 2;

// Parses the process's command line (`arguments[0]` is the program). Help and version text go to
// `out`, usage errors to `error`.
std::variant<CliArguments, CliExit> parse_command_line(std::span<const char* const> arguments,
                                                       std::ostream& out, std::ostream& error);

}  // namespace vemto::daemon::startup
