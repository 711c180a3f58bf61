/*
 * Turns operating-system error numbers, std::error_code values and bare kinds into an IoError that
 * records a Kind and, depending on the source, an OS code or a message. display_text and
 * write_debug use the same order: an OS code wins, then a message, then the kind alone. An error
 * from from_os therefore prints the system's text, and one from from_kind prints its message or
 * the kind's fixed description. kind_name and kind_description give the short name and the
 * readable text for each kind.
 */
#include "vemto_lib/error/io_error.hpp"

#include <asio/error.hpp>
#include <cerrno>

#include "vemto_lib/format/debug.hpp"

namespace vemto_lib::error {
namespace {

// Only the listed errno values get a specific kind; every other number, including 0, maps to
// Other.
IoError::Kind kind_of_os_code(int code) {
    using Kind = IoError::Kind;
    switch (code) {
        case ENOENT:
            return Kind::NotFound;
        case EACCES:
        case EPERM:
            return Kind::PermissionDenied;
        case EEXIST:
            return Kind::AlreadyExists;
        case EINVAL:
            return Kind::InvalidInput;
        case EINTR:
            return Kind::Interrupted;
        case ETIMEDOUT:
            return Kind::TimedOut;
        case EPIPE:
            return Kind::BrokenPipe;
        case ENOSYS:
        case EOPNOTSUPP:
            return Kind::Unsupported;
        case ENOMEM:
            return Kind::OutOfMemory;
        default:
            return Kind::Other;
    }
}

}  // namespace

// Keeps the raw code, so display_text can show it even when it maps to Other.
IoError IoError::from_os(int code) {
    IoError error;
    error.os_code_ = code;
    error.kind_ = kind_of_os_code(code);
    return error;
}

// Reads errno, so it has to run right after the failing call, before anything else can overwrite
// errno.
IoError IoError::last_os_error() {
    return from_os(errno);
}

IoError IoError::from_error_code(std::error_code code) {
    // asio reports the operating system's error numbers in a category of its own.
    if (code.category() == std::system_category() || code.category() == std::generic_category() ||
        code.category() == asio::error::get_system_category()) {
        return from_os(code.value());
    }
    // Codes from any other category keep only their message text, not their numeric value.
    return from_kind(Kind::Other, code.message());
}

// Leaves os_code_ empty. With no message, display_text falls back to kind_description.
IoError IoError::from_kind(Kind kind, std::optional<std::string> message) {
    IoError error;
    error.kind_ = kind;
    error.message_ = std::move(message);
    return error;
}

IoError::Kind IoError::kind() const {
    return kind_;
}

std::string IoError::display_text() const {
    // The output is the system's text for the code followed by "(os error N)", where N is the raw
    // code as stored.
    if (os_code_) {
        return fmt::format("{} (os error {})", std::system_category().message(*os_code_),
                           *os_code_);
    }
    if (message_) {
        return *message_;
    }
    return std::string(kind_description(kind_));
}

std::string_view kind_name(IoError::Kind kind) {
    using Kind = IoError::Kind;
    switch (kind) {
        case Kind::NotFound:
            return "NotFound";
        case Kind::PermissionDenied:
            return "PermissionDenied";
        case Kind::AlreadyExists:
            return "AlreadyExists";
        case Kind::InvalidInput:
            return "InvalidInput";
        case Kind::InvalidData:
            return "InvalidData";
        case Kind::UnexpectedEof:
            return "UnexpectedEof";
        case Kind::WriteZero:
            return "WriteZero";
        case Kind::Interrupted:
            return "Interrupted";
        case Kind::TimedOut:
            return "TimedOut";
        case Kind::BrokenPipe:
            return "BrokenPipe";
        case Kind::Unsupported:
            return "Unsupported";
        case Kind::OutOfMemory:
            return "OutOfMemory";
        case Kind::Other:
            return "Other";
    }
    // Reached only for a value outside the enumerators, which a cast can produce.
    return "Other";
}

std::string_view kind_description(IoError::Kind kind) {
    using Kind = IoError::Kind;
    switch (kind) {
        case Kind::NotFound:
            return "entity not found";
        case Kind::PermissionDenied:
            return "permission denied";
        case Kind::AlreadyExists:
            return "entity already exists";
        case Kind::InvalidInput:
            return "invalid input parameter";
        case Kind::InvalidData:
            return "invalid data";
        case Kind::UnexpectedEof:
            return "unexpected end of file";
        case Kind::WriteZero:
            return "write zero";
        case Kind::Interrupted:
            return "operation interrupted";
        case Kind::TimedOut:
            return "timed out";
        case Kind::BrokenPipe:
            return "broken pipe";
        case Kind::Unsupported:
            return "unsupported";
        case Kind::OutOfMemory:
            return "out of memory";
        case Kind::Other:
            return "other error";
    }
    return "other error";
}

// Follows display_text's order. An OS code becomes an Os record with code, kind and system
// message, a message becomes a Custom record, and anything else becomes Kind(name). Kind names are
// written raw so they print unquoted.
void write_debug(format::DebugWriter& w, const IoError& v) {
    if (v.os_code()) {
        w.begin_record("Os");
        w.field("code", *v.os_code());
        w.field("kind");
        w.raw(kind_name(v.kind()));
        w.field("message", std::system_category().message(*v.os_code()));
        w.end_record();
    } else if (v.message()) {
        w.begin_record("Custom");
        w.field("kind");
        w.raw(kind_name(v.kind()));
        w.field("error", *v.message());
        w.end_record();
    } else {
        w.begin_variant("Kind");
        w.payload();
        w.raw(kind_name(v.kind()));
        w.end_variant();
    }
}

}  // namespace vemto_lib::error
