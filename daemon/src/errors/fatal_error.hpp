#pragma once

#include <functional>
#include <string_view>

namespace vemto::daemon::errors {

// Receives the message of a fatal error before the process ends. Start-up installs one that
// reports the error and removes the pid file.
using FatalErrorHook = std::function<void(std::string_view message)>;

// Installed once during start-up, before other threads run.
void set_fatal_error_hook(FatalErrorHook hook);

// Ends the daemon after a broken internal invariant: the hook (or, without one, standard error)
// gets the message, then the process exits with code 1.
[[noreturn]] void fatal_error(std::string_view message);

}  // namespace vemto::daemon::errors
