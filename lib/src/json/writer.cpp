#include "vemto_lib/json/writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace vemto_lib::json {
namespace {

// For each byte: 0 when it is written as it is, else the letter of its short escape, or 'u'.
constexpr std::array<char, 256> make_escapes() {
    std::array<char, 256> escapes{};
    for (int byte = 0; byte < 0x20; ++byte) {
        escapes[byte] = 'u';
    }
    escapes['\b'] = 'b';
    escapes['\t'] = 't';
    escapes['\n'] = 'n';
    escapes['\f'] = 'f';
    escapes['\r'] = 'r';
    escapes['"'] = '"';
    escapes['\\'] = '\\';
    return escapes;
}

constexpr std::array<char, 256> escapes = make_escapes();

// Whether any of the eight bytes is a control character, a quotation mark or a backslash.
constexpr bool may_need_escape(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t high_bits = 0x8080808080808080ull;
    const std::uint64_t quotes = word ^ (ones * '"');
    const std::uint64_t backslashes = word ^ (ones * '\\');
    const std::uint64_t below_space = (word - ones * 0x20) & ~word;
    const std::uint64_t quote_found = (quotes - ones) & ~quotes;
    const std::uint64_t backslash_found = (backslashes - ones) & ~backslashes;
    return ((below_space | quote_found | backslash_found) & high_bits) != 0;
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t run_start = 0;
    std::size_t index = 0;
    while (index < text.size()) {
        // Most text needs no escape: skip it eight bytes at a time.
        if (text.size() - index >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + index, sizeof word);
            if (!may_need_escape(word)) {
                index += 8;
                continue;
            }
        }
        const std::size_t block_end = std::min(text.size(), index + 8);
        for (; index < block_end; ++index) {
            const char escape = escapes[static_cast<unsigned char>(text[index])];
            if (escape == 0) {
                continue;
            }
            out.append(text.data() + run_start, index - run_start);
            run_start = index + 1;
            out.push_back('\\');
            out.push_back(escape);
            if (escape == 'u') {
                constexpr char hex[] = "0123456789abcdef";
                const auto byte = static_cast<unsigned char>(text[index]);
                out.append("00");
                out.push_back(hex[byte >> 4]);
                out.push_back(hex[byte & 0xF]);
            }
        }
    }
    out.append(text.data() + run_start, text.size() - run_start);
    out.push_back('"');
}

void append_unsigned(std::string& out, std::uint64_t value) {
    char digits[20];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    out.append(digits, end);
}

void append_signed(std::string& out, std::int64_t value) {
    char digits[20];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    out.append(digits, end);
}

}  // namespace vemto_lib::json
