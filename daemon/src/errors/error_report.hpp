#pragma once

#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace vemto_lib::error {
struct LibraryError;
}

namespace vemto::daemon::errors {

// An error as start-up and the connection handshake report it: an outermost message and the chain
// of lower errors that caused it.
class ErrorReport {
  public:
    explicit ErrorReport(std::string message) { chain_.push_back(std::move(message)); }

    // The error's display text, with its I/O error as the cause when it has one.
    static ErrorReport from(const vemto_lib::error::LibraryError& error);
    // The operating system's text of a failed call.
    static ErrorReport from(std::error_code error);

    // This report as the cause of a new outermost message.
    ErrorReport context(std::string message) &&;

    const std::string& message() const { return chain_.front(); }
    // Outermost message first.
    const std::vector<std::string>& chain() const { return chain_; }

    // The message, then a "Caused by:" list with one numbered entry per cause.
    std::string multi_line() const;

  private:
    std::vector<std::string> chain_;
};

}  // namespace vemto::daemon::errors
