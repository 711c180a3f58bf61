#pragma once

#include "errors/error_report.hpp"
#include "platform/system_bus.hpp"

namespace vemto::daemon::service {

// A failed call to the service or login manager, with the bus error as its cause.
errors::ErrorReport manager_call_error(const platform::BusError& error);

}  // namespace vemto::daemon::service
