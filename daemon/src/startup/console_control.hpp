#pragma once

#include <expected>

#include "errors/error_report.hpp"
#include "scheduler/execution_context.hpp"
#include "state/state_handle.hpp"

namespace vemto::daemon::startup {

using errors::ErrorReport;

// From here on every console request to end (Ctrl-C, Ctrl-\, the terminal closing, a stop by the
// service manager) shuts the daemon down gracefully, and a fatal error removes the pid file and
// ends the process with exit code 1. Once per process: a second call fails and installs nothing.
std::expected<void, ErrorReport> install_console_and_fatal_error_hooks(
    const scheduler::ExecutionContext& context, state::StateHandle state);

}  // namespace vemto::daemon::startup
