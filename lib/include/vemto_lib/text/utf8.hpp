#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vemto_lib::text {

// Well-formed UTF-8 throughout: no overlong forms, surrogates or code points past U+10FFFF.

// Whether `bytes` are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Length of `bytes` without a final sequence that is well-formed so far but cut short, which only
// the bytes after it can complete or rule out. Converting that prefix lossily and then the rest
// with whatever follows it gives the same text as converting everything at once.
std::size_t utf8_complete_prefix(std::string_view bytes);

// Length of the UTF-8 sequence starting at `text[i]` and its code point; 0 for an ill-formed
// sequence.
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& code_point);

// The code points of the whole text, or none when it is not valid UTF-8.
std::optional<std::u32string> decode_utf8(std::string_view text);

void append_utf8(std::string& out, char32_t code_point);

}  // namespace vemto_lib::text
