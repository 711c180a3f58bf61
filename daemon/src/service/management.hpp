#pragma once

#include <expected>
#include <ostream>
#include <string_view>

#include "errors/error_report.hpp"
#include "service/unit_file.hpp"

namespace vemto::daemon::service {

using errors::ErrorReport;

// The unit's state as the service commands tell it.
enum class ServiceStatus { stopped, start_pending, stop_pending, running };

// Reads the service manager's ActiveState of the unit.
std::expected<ServiceStatus, ErrorReport> service_status(std::string_view active_state);

// Writes the unit file (refused when one exists), then has the manager read and enable it.
std::expected<void, ErrorReport> install_service(LaunchOptions options);
// Disables and removes the unit; a unit still active is asked to stop, without waiting.
std::expected<void, ErrorReport> uninstall_service();
// Each prints its outcome: what happened on `out`, why nothing did on `error`.
std::expected<void, ErrorReport> start_service(std::ostream& out, std::ostream& error);
std::expected<void, ErrorReport> stop_service(std::ostream& out, std::ostream& error);

}  // namespace vemto::daemon::service
