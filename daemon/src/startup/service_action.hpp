#pragma once

#include <expected>

#include "errors/error_report.hpp"
#include "startup/cli.hpp"

namespace vemto::daemon::startup {

// Performs the command line's `service` action and prints its success text.
std::expected<void, errors::ErrorReport> perform_service_action(const CliArguments& arguments);

}  // namespace vemto::daemon::startup
