/*
 * Renders decode and encode errors as fixed text shapes, one shape per error kind, with offsets
 * formatted through fmt and messages quoted by format::quoted_text.
 */
#include "vemto_lib/cbor/error.hpp"

#include <fmt/format.h>

#include "vemto_lib/format/debug.hpp"

namespace vemto_lib::cbor {

std::string error_text(const DecodeError& error) {
    switch (error.kind) {
        case DecodeError::Kind::unexpected_end:
            return R"(Io(Error { kind: UnexpectedEof, message: "failed to fill whole buffer" }))";
        case DecodeError::Kind::syntax:
            // A syntax error without an offset prints as Syntax(0), the same as one at offset
            // zero.
            return fmt::format("Syntax({})", error.offset.value_or(0));
        case DecodeError::Kind::semantic: {
            const std::string offset =
                error.offset ? fmt::format("Some({})", *error.offset) : std::string("None");
            return fmt::format("Semantic({}, {})", offset, format::quoted_text(error.message));
        }
        case DecodeError::Kind::recursion_limit_exceeded:
            return "RecursionLimitExceeded";
    }
    // Reached only if kind holds a value outside the enumerators; the result is then empty.
    return {};
}

std::string error_text(const EncodeError& error) {
    return fmt::format("Value({})", format::quoted_text(error.message));
}

}  // namespace vemto_lib::cbor
