/*
 * Builds a chain of error messages, outermost first, from a library error or an error code.
 * Callers can prepend context, and the chain renders as the message followed by a "Caused by:"
 * section.
 */
#include "errors/error_report.hpp"

#include <fmt/format.h>

#include "vemto_lib/error/library_error.hpp"

namespace vemto::daemon::errors {
namespace {

// Continuation lines of a multi-line cause line up under its first line.
std::string indented(const std::string& text, std::string_view indent) {
    std::string result;
    // For example, "a\nb" with indent "    " becomes "a\n    b"; a trailing newline also gets the
    // indent appended.
    for (char character : text) {
        result.push_back(character);
        if (character == '\n') {
            result.append(indent);
        }
    }
    return result;
}

}  // namespace

ErrorReport ErrorReport::from(const vemto_lib::error::LibraryError& error) {
    ErrorReport report(vemto_lib::error::format_library_error(error));
    if (const auto* source = vemto_lib::error::library_error_source(error)) {
        report.chain_.push_back(source->display_text());
    }
    return report;
}

ErrorReport ErrorReport::from(std::error_code error) {
    return ErrorReport(vemto_lib::error::IoError::from_error_code(error).display_text());
}

ErrorReport ErrorReport::context(std::string message) && {
    chain_.insert(chain_.begin(), std::move(message));
    return std::move(*this);
}

std::string ErrorReport::multi_line() const {
    std::string text = chain_.front();
    if (chain_.size() > 1) {
        text += "\n\nCaused by:";
        for (std::size_t index = 1; index < chain_.size(); ++index) {
            // With two or more causes, each gets an index from 0, and its continuation lines get
            // seven spaces, lining up after "    0: ". A single cause is unnumbered and indented
            // four spaces.
            if (chain_.size() > 2) {
                text += fmt::format("\n    {}: {}", index - 1, indented(chain_[index], "       "));
            } else {
                text += fmt::format("\n    {}", indented(chain_[index], "    "));
            }
        }
    }
    return text;
}

}  // namespace vemto::daemon::errors
