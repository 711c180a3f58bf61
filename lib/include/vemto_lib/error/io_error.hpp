#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "vemto_lib/format/display.hpp"

namespace vemto_lib::format {
class DebugWriter;
}

namespace vemto_lib::error {

// The error of a failed operating-system call: either the system's error code, or a kind with an
// optional message of its own for failures that no system call reported.
class IoError {
  public:
    enum class Kind {
        NotFound,
        PermissionDenied,
        AlreadyExists,
        InvalidInput,
        InvalidData,
        UnexpectedEof,
        WriteZero,
        Interrupted,
        TimedOut,
        BrokenPipe,
        Unsupported,
        OutOfMemory,
        Other,
    };

    static IoError from_os(int code);
    // The error that the last failed system call left in errno.
    static IoError last_os_error();
    // An error code of the system category keeps its code, any other becomes Other with the
    // code's message.
    static IoError from_error_code(std::error_code code);
    static IoError from_kind(Kind kind, std::optional<std::string> message = std::nullopt);

    std::optional<int> os_code() const { return os_code_; }
    // The kind of an OS code is derived from the code.
    Kind kind() const;
    const std::optional<std::string>& message() const { return message_; }

    // "{message} (os error {code})" for an OS code, else the own message or the kind's description.
    std::string display_text() const;

    friend bool operator==(const IoError&, const IoError&) = default;

  private:
    std::optional<int> os_code_;
    Kind kind_ = Kind::Other;
    std::optional<std::string> message_;
};

std::string_view kind_name(IoError::Kind kind);
std::string_view kind_description(IoError::Kind kind);

void write_debug(format::DebugWriter& w, const IoError& v);

inline std::string display_text(const IoError& v) {
    return v.display_text();
}

}  // namespace vemto_lib::error

template <>
struct fmt::formatter<vemto_lib::error::IoError>
    : vemto_lib::format::DisplayFormatter<vemto_lib::error::IoError> {};
