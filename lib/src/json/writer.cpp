#include "vemto_lib/json/writer.hpp"

#include <array>
#include <charconv>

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

}  // namespace

void append_string(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t run_start = 0;
    for (std::size_t index = 0; index < text.size(); ++index) {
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
