/*
 * Formats a bus error as "name: message" and wraps it under a fixed context naming a
 * service-manager call.
 */
#include "service/manager_error.hpp"

#include <fmt/format.h>

namespace vemto::daemon::service {

errors::ErrorReport manager_call_error(const platform::BusError& error) {
    return errors::ErrorReport(fmt::format("{}: {}", error.name, error.message))
        .context("IO error in service manager call");
}

}  // namespace vemto::daemon::service
