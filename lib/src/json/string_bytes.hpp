#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

// The bytes that end a plain run of JSON string text, for the writer (they must be escaped) and
// the reader (they close the string or start an escape, or are not allowed).
namespace vemto_lib::json {

// A control character, a quotation mark or a backslash.
constexpr bool is_special_string_byte(char byte) {
    return static_cast<unsigned char>(byte) < 0x20 || byte == '"' || byte == '\\';
}

// The high bit of each special byte among eight read as a little-endian word. The lowest marked
// byte is always the first special one; bytes above it may be marked without being special.
constexpr std::uint64_t special_string_byte_marks(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t high_bits = 0x8080808080808080ull;
    const std::uint64_t quotes = word ^ (ones * '"');
    const std::uint64_t backslashes = word ^ (ones * '\\');
    const std::uint64_t below_space = (word - ones * 0x20) & ~word;
    const std::uint64_t quote_found = (quotes - ones) & ~quotes;
    const std::uint64_t backslash_found = (backslashes - ones) & ~backslashes;
    return (below_space | quote_found | backslash_found) & high_bits;
}

// The index of the first special byte at or after `from`, or text.size() when there is none.
// Most text has none: it is searched eight bytes at a time.
inline std::size_t find_special_string_byte(std::string_view text, std::size_t from) {
    static_assert(std::endian::native == std::endian::little);
    const auto word_at = [text](std::size_t at) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, sizeof word);
        return word;
    };
    for (; text.size() - from >= 8; from += 8) {
        if (const auto marks = special_string_byte_marks(word_at(from)); marks != 0) {
            return from + static_cast<std::size_t>(std::countr_zero(marks)) / 8;
        }
    }
    if (from == text.size()) {
        return from;
    }
    if (text.size() < 8) {
        while (from < text.size() && !is_special_string_byte(text[from])) {
            ++from;
        }
        return from;
    }
    // Fewer than eight bytes are left: the last eight of the text, with the bytes before `from`
    // shifted out and plain ones shifted in behind.
    const auto skipped_bits = static_cast<int>(8 * (from - (text.size() - 8)));
    constexpr std::uint64_t plain_bytes = 0x0101010101010101ull * 'a';
    const std::uint64_t rest =
        word_at(text.size() - 8) >> skipped_bits | plain_bytes << (64 - skipped_bits);
    const auto marks = special_string_byte_marks(rest);
    return marks == 0 ? text.size() : from + static_cast<std::size_t>(std::countr_zero(marks)) / 8;
}

}  // namespace vemto_lib::json
