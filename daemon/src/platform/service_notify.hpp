#pragma once

#include <expected>
#include <string>
#include <system_error>

namespace vemto::daemon::platform {

// Whether a service manager started this process and waits for its status reports.
bool service_manager_listens();

// Sends one status report ("READY=1", "STOPPING=1"); without a listening service manager
// nothing is sent.
std::expected<void, std::error_code> notify_service_manager(const std::string& status);

}  // namespace vemto::daemon::platform
