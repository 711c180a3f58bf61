#pragma once

#include <expected>

#include "errors/error_report.hpp"
#include "service/unit_file.hpp"

namespace vemto::daemon::service {

// Runs as the service: keeps one daemon running for the user logged on at the console (and, once
// that session ends, for the next one to log on) until the service manager stops the service or
// the daemon ends by itself. Reports its status to the service manager when one started it, and
// runs in the foreground all the same when none did.
std::expected<void, errors::ErrorReport> run_as_service(const LaunchOptions& options);

}  // namespace vemto::daemon::service
