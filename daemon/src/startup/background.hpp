#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "startup/cli.hpp"

namespace vemto::daemon::startup {

// What the copy in the background is started with: the same configuration file, profile and
// verbosity, but neither -d nor a service action.
std::vector<std::string> background_arguments(const CliArguments& arguments);

// Starts that copy in a session of its own, so that closing the terminal does not end it, and
// says so on `out` without waiting for it: the copy runs the whole start-up by itself. Failing to
// start it is a fatal error.
void respawn_in_background(const CliArguments& arguments, std::ostream& out);

}  // namespace vemto::daemon::startup
