#include "vemto_lib/json/writer.hpp"

#include <array>

#include "json/string_bytes.hpp"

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

void append_escape(std::string& out, char special) {
    const auto byte = static_cast<unsigned char>(special);
    const char escape = escapes[byte];
    if (escape != 'u') {
        const char short_escape[] = {'\\', escape};
        append_raw(out, {short_escape, sizeof short_escape});
        return;
    }
    constexpr char hex[] = "0123456789abcdef";
    const char unicode_escape[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]};
    append_raw(out, {unicode_escape, sizeof unicode_escape});
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
    std::size_t special = find_special_string_byte(text, 0);
    if (special == text.size()) {
        // Most text has nothing to escape: it goes in with its quotation marks in one copy.
        append_written(out, text.size() + 2, [text](char* at) {
            *at++ = '"';
            std::memcpy(at, text.data(), text.size());
            at += text.size();
            *at++ = '"';
            return at;
        });
        return;
    }
    out.push_back('"');
    std::size_t run_start = 0;
    for (; special < text.size(); special = find_special_string_byte(text, special + 1)) {
        append_raw(out, text.substr(run_start, special - run_start));
        append_escape(out, text[special]);
        run_start = special + 1;
    }
    append_raw(out, text.substr(run_start));
    out.push_back('"');
}

}  // namespace vemto_lib::json
