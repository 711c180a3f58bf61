#pragma once

#include <functional>
#include <string_view>

namespace vemto::daemon::errors {

// A fatal error ends the process with this code until start-up has installed its hook...
inline constexpr int exit_code_before_hook = 101;
// ...and with this one after.
inline constexpr int exit_code_after_hook = 1;

// Runs on the failing thread after the fatal error has been reported; the process ends when it
// returns. Start-up installs one that removes the pid file.
using FatalErrorHook = std::function<void()>;

// Installed once, when start-up has everything the hook cleans up. Safe while other threads run.
void set_fatal_error_hook(FatalErrorHook hook);

// Makes an exception that escapes any thread, and any other call of std::terminate, a fatal
// error.
void report_uncaught_exceptions();

// Ends the daemon after a broken internal invariant: the message goes to standard error, the
// hook runs when there is one, and the process exits at once. Other threads stop where they are.
[[noreturn]] void fatal_error(std::string_view message);

}  // namespace vemto::daemon::errors
