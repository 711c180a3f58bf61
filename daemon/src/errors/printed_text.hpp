#pragma once

#include <ostream>
#include <string_view>

namespace vemto::daemon::errors {

// Writes one of the few result texts meant for the user (not a log line) and flushes it. A text
// that cannot be written is a fatal error: a caller reading the exit code alone would otherwise
// take the lost answer for a given one.
void print_text(std::ostream& stream, std::string_view text);

}  // namespace vemto::daemon::errors
