/*
 * Writes and flushes a user-facing text, and turns a failed write into a fatal error naming the
 * text.
 */
#include "errors/printed_text.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "errors/fatal_error.hpp"

namespace vemto::daemon::errors {

void print_text(std::ostream& stream, std::string_view text) {
    // errno is cleared so that a nonzero value afterwards comes from this write; a stream may fail
    // without setting it, hence the shorter message.
    errno = 0;
    stream << text << std::flush;
    if (stream) {
        return;
    }
    const int error = errno;
    std::string_view shown = text;
    if (shown.ends_with('\n')) {
        shown.remove_suffix(1);
    }
    fatal_error(error != 0 ? fmt::format("Failed to write \"{}\": {}", shown,
                                         std::error_code(error, std::system_category()).message())
                           : fmt::format("Failed to write \"{}\"", shown));
}

}  // namespace vemto::daemon::errors
