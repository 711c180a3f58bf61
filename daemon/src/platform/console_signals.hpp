#pragma once

#include <expected>
#include <system_error>

// The requests to end the daemon that reach it from outside: Ctrl-C and Ctrl-\ on its terminal,
// the terminal closing, and the stop of a service manager, a logout or a system shutdown.
namespace vemto::daemon::platform {

// A pipe, socket or task that closes its end must never end the daemon: writes to it fail with
// EPIPE instead of raising SIGPIPE.
void ignore_broken_pipes();

// From here on, SIGINT, SIGQUIT, SIGHUP and SIGTERM no longer end the process: each one is
// counted as one console event, up to 255 waiting; further ones are dropped. Once per process.
std::expected<void, std::error_code> count_console_events();

// Blocks until a counted console event is there and consumes it. An error only when waiting
// itself fails.
std::expected<void, std::error_code> wait_for_console_event();

}  // namespace vemto::daemon::platform
