#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vemto_lib/yaml/error.hpp"
#include "vemto_lib/yaml/node.hpp"

namespace vemto_lib::yaml {

// Null is an unquoted scalar whose text is empty, "~" or "null" in any letter case, or any scalar
// tagged as null ("!!null", "!null"). A quoted scalar without such a tag is never null.
bool is_null(const Node& node);

// The texts that an unquoted scalar would be read as null or as a flag from.
bool is_null_text(std::string_view text);
// y, yes, on, true and n, no, off, false, in any letter case.
std::optional<bool> flag_from_text(std::string_view text);

// The typed readers take a scalar's text whatever its quoting; a scalar tagged with another type
// ("!!str" for a flag, "!!int" for a text, ...) is an error, and so are null, sequences and
// mappings. Every error names the problem and the node's position.
std::expected<bool, Error> read_flag(const Node& node);
// Decimal digits with an optional "+", or "0x" hexadecimal or "0o" octal digits.
std::expected<std::uint64_t, Error> read_unsigned(const Node& node);
std::expected<std::string, Error> read_text(const Node& node);

// "null", "a sequence", "a mapping" or "the text `...`", for messages.
std::string describe(const Node& node);

// The usual message for a node of the wrong shape: "invalid type: {describe}, expected {what}".
Error invalid_type(const Node& node, std::string_view expected);

}  // namespace vemto_lib::yaml
