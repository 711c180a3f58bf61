#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vemto_lib/cbor/value.hpp"
#include "vemto_lib/error/io_error.hpp"
#include "vemto_lib/format/display.hpp"

namespace vemto_lib::format {
class DebugWriter;
}

namespace vemto_lib::error {

// The error of every fallible operation of the library. The alternatives keep the order in which
// the variants are numbered (0 to 14).
struct LibraryError {
    struct InvalidPath {
        std::string text;
    };
    struct CertificateFailure {
        std::string text;
    };
    struct Connection {
        std::string text;
    };
    struct EmptyPayload {};
    struct MessageDeserialization {
        std::string text;
    };
    // Well-formed CBOR that is no request, kept as the bytes it came in: any client can send
    // such a payload, and its value tree would take many times its size. The value is made only
    // when the error is shown.
    struct UnexpectedPayload {
        std::vector<std::uint8_t> payload;
    };
    struct MessageSerialization {
        std::string text;
    };
    struct MessageTooBig {
        std::uint64_t requested = 0;
        std::uint64_t allowed = 0;
    };
    struct ConfigDeserialization {
        std::string text;
    };
    struct Generic {
        std::string text;
    };
    struct Io {
        std::string context;
        IoError source;
    };
    struct RawIo {
        IoError source;
    };
    struct IoPath {
        std::filesystem::path path;
        std::string context;
        IoError source;
    };
    struct NoUsername {
        std::string text;
    };
    struct UnixSocketExists {};

    using Variant = std::variant<InvalidPath, CertificateFailure, Connection, EmptyPayload,
                                 MessageDeserialization, UnexpectedPayload, MessageSerialization,
                                 MessageTooBig, ConfigDeserialization, Generic, Io, RawIo, IoPath,
                                 NoUsername, UnixSocketExists>;

    template <class T>
    requires std::is_constructible_v<Variant, T&&> LibraryError(T&& alternative)
        : variant(std::forward<T>(alternative)) {}

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(variant);
    }

    Variant variant;
};

// The display text shown to clients and in log lines.
std::string format_library_error(const LibraryError& error);
inline std::string display_text(const LibraryError& error) {
    return format_library_error(error);
}

void write_debug(format::DebugWriter& w, const LibraryError& error);
std::string debug_library_error(const LibraryError& error, bool multi_line = false);

// The underlying I/O error of Io, RawIo and IoPath; null for every other variant.
const IoError* library_error_source(const LibraryError& error);

// Passes a file-system operation's value through, or turns its I/O error into IoPath with copies
// of `path` and `context`.
template <class T>
std::expected<T, LibraryError> map_io_path_error(std::expected<T, IoError> result,
                                                 const std::filesystem::path& path,
                                                 std::string_view context) {
    if (!result) {
        return std::unexpected(
            LibraryError::IoPath{path, std::string(context), std::move(result).error()});
    }
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(result).value();
    }
}

}  // namespace vemto_lib::error

namespace vemto_lib {

template <class T>
using Result = std::expected<T, error::LibraryError>;

}  // namespace vemto_lib

template <>
struct fmt::formatter<vemto_lib::error::LibraryError>
    : vemto_lib::format::DisplayFormatter<vemto_lib::error::LibraryError> {};
