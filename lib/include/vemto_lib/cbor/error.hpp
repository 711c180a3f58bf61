#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

namespace vemto_lib::cbor {

// Why reading a CBOR item failed. Clients see the text form in failure answers, so it is fixed.
struct DecodeError {
    enum class Kind {
        // The data ends before the item does.
        unexpected_end,
        // The bytes are not well-formed CBOR; `offset` is the offending item's.
        syntax,
        // A well-formed item does not fit what was expected.
        semantic,
        // The nesting budget is used up.
        recursion_limit_exceeded,
    };

    Kind kind = Kind::semantic;
    std::optional<std::size_t> offset;
    std::string message;

    static DecodeError unexpected_end() { return {Kind::unexpected_end, std::nullopt, {}}; }
    static DecodeError syntax(std::size_t offset) { return {Kind::syntax, offset, {}}; }
    static DecodeError semantic(std::optional<std::size_t> offset, std::string message) {
        return {Kind::semantic, offset, std::move(message)};
    }
    static DecodeError recursion_limit_exceeded() {
        return {Kind::recursion_limit_exceeded, std::nullopt, {}};
    }

    friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

// The text form, e.g. `Syntax(12)` or `Semantic(None, "missing field `command`")`.
std::string error_text(const DecodeError& error);

template <class T>
using DecodeResult = std::expected<T, DecodeError>;

// Why writing a value failed; only values that CBOR cannot carry are refused.
struct EncodeError {
    std::string message;

    friend bool operator==(const EncodeError&, const EncodeError&) = default;
};

// The text form, e.g. `Value("path contains invalid UTF-8 characters")`.
std::string error_text(const EncodeError& error);

template <class T>
using EncodeResult = std::expected<T, EncodeError>;

}  // namespace vemto_lib::cbor
