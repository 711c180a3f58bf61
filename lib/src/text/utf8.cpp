/*
 * Validates, repairs, decodes and encodes UTF-8. The helper sequence_at judges the sequence that
 * starts at one byte. It returns the sequence's length when well-formed, and otherwise how many
 * bytes could still have begun one. Validation, lossy repair, the complete-prefix search and
 * decoding all walk the text through that helper. Validation also skips eight ASCII bytes at a
 * time. append_utf8 goes the other way, writing one to four bytes chosen by the code point's size.
 */
#include "vemto_lib/text/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace vemto_lib::text {
namespace {

// Example: E2 82 followed by 'A' gives length 0 and checked 2, so lossy decoding writes one U+FFFD
// and resumes at 'A'.
struct Sequence {
    // Bytes of a well-formed sequence, or 0.
    std::size_t length;
    // Bytes of the longest prefix that could still have begun a well-formed sequence (at least 1);
    // lossy decoding replaces exactly these by one U+FFFD.
    std::size_t checked;
};

// The default bounds accept any continuation byte; sequence_at narrows them only for the second
// byte.
bool continuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return byte >= low && byte <= high;
}

// The byte ranges of the second byte rule out overlong forms, surrogates and code points past
// U+10FFFF without decoding.
Sequence sequence_at(const unsigned char* p, std::size_t available) {
    // Callers pass at least one available byte, since p[0] is read without a check.
    const unsigned char lead = p[0];
    if (lead < 0x80) {
        return {1, 1};
    }
    std::size_t length = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    // C0 and C1 are refused as leads because they could only start overlong two-byte forms; F5 to
    // FF and bare continuation bytes fall to the final else.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After E0 a second byte below A0 would be overlong; after ED one above 9F would encode a
        // surrogate.
        if (lead == 0xE0) {
            second_low = 0xA0;
        } else if (lead == 0xED) {
            second_high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
        // U+10FFFF.
        if (lead == 0xF0) {
            second_low = 0x90;
        } else if (lead == 0xF4) {
            second_high = 0x8F;
        }
    } else {
        // A bad lead checks just itself, so each stray byte becomes its own U+FFFD.
        return {0, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
        // Running out of input counts as a miss at i, so checked equals the bytes present; F0 9F
        // at the end of text gives {0, 2}.
        const bool fits = i < available && (i == 1 ? continuation(p[i], second_low, second_high)
                                                   : continuation(p[i]));
        if (!fits) {
            return {0, i};
        }
    }
    return {length, length};
}

// memcpy reads the eight bytes without alignment or aliasing concerns; a byte with its high bit
// set leaves a nonzero masked word. The caller ensures eight bytes remain.
bool ascii_word(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return (word & 0x8080808080808080ULL) == 0;
}

const unsigned char* bytes_of(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    const auto* p = bytes_of(bytes);
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        if (i + 8 <= n && ascii_word(p + i)) {
            i += 8;
            continue;
        }
        const auto sequence = sequence_at(p + i, n - i);
        if (sequence.length == 0) {
            return false;
        }
        i += sequence.length;
    }
    return true;
}

// A broken prefix becomes one U+FFFD, and scanning resumes at the byte that broke it, which may
// start a valid sequence: E2 82 41 becomes EF BF BD 41.
std::string utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    const auto* p = bytes_of(bytes);
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto sequence = sequence_at(p + i, bytes.size() - i);
        if (sequence.length == 0) {
            out += replacement;
            i += sequence.checked;
        } else {
            out.append(bytes.substr(i, sequence.length));
            i += sequence.length;
        }
    }
    return out;
}

// Returns where a trailing sequence cut short by the end of input begins, so a caller can hold
// those bytes back; otherwise returns n, including when the tail is wrong rather than short.
std::size_t utf8_complete_prefix(std::string_view bytes) {
    // A lead byte is never a continuation byte, so every lead byte starts a sequence of its own
    // whatever precedes it; a cut-short sequence holds at most three bytes.
    const auto* p = bytes_of(bytes);
    const std::size_t n = bytes.size();
    for (std::size_t i = n > 3 ? n - 3 : 0; i < n; ++i) {
        const auto sequence = sequence_at(p + i, n - i);
        // checked == n - i means the sequence failed only by reaching the end: for 61 E2 82, i = 1
        // gives {0, 2} and 2 == 3 - 1, so 1 is returned; for E2 41 checked is 1, so nothing is
        // held back.
        if (p[i] >= 0xC2 && p[i] <= 0xF4 && sequence.length == 0 && sequence.checked == n - i) {
            return i;
        }
    }
    return n;
}

// Returns the sequence length and sets code_point, or returns 0 and leaves code_point untouched.
// E2 82 AC gives 0x02, then 0x82, then 0x20AC.
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& code_point) {
    const auto* p = bytes_of(text) + i;
    const std::size_t length = sequence_at(p, text.size() - i).length;
    // Indexed by length, each entry keeps the payload bits of the lead byte; slot 0 is never read
    // because length 0 returns first.
    static constexpr unsigned char lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    if (length == 0) {
        return 0;
    }
    char32_t code = p[0] & lead_bits[length];
    for (std::size_t k = 1; k < length; ++k) {
        code = (code << 6) | (p[k] & 0x3F);
    }
    code_point = code;
    return length;
}

// Every code point takes at least one byte, so the reservation is never too small; the first
// malformed sequence makes the whole result empty.
std::optional<std::u32string> decode_utf8(std::string_view text) {
    std::u32string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t code = 0;
        std::size_t length = decode_utf8(text, i, code);
        if (length == 0) {
            return std::nullopt;
        }
        decoded.push_back(code);
        i += length;
    }
    return decoded;
}

// 0x20AC takes three bytes: E0|2 = E2, 80|02 = 82, 80|2C = AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace vemto_lib::text
