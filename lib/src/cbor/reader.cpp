/*
 * Decodes CBOR items from the byte span held by Reader, advancing position_ as it reads.
 * read_header turns one initial byte and its argument into a Header that classifies the item by
 * major type and additional info, and read_argument, read_raw and the string readers consume the
 * payload that header describes. skip and skip_rest walk a whole nested item without recursion,
 * using an explicit stack of open containers. enter spends budget_ for callers that nest. Failures
 * come back as a DecodeError inside a std::expected, not as exceptions.
 */
#include "vemto_lib/cbor/reader.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "vemto_lib/text/utf8.hpp"

namespace vemto_lib::cbor {
namespace {

using text::is_valid_utf8;

// Additional-info values 0 to 23 carry the argument themselves; 24 to 27 announce 1, 2, 4 or 8
// following bytes, and 31 marks an indefinite length or a break.
constexpr std::uint8_t info_one_byte = 24;
constexpr std::uint8_t info_indefinite = 31;

// Expands an IEEE half-precision pattern: exponent 0 is subnormal (mantissa times 2^-24), 31 is
// infinity or NaN, and any other exponent adds the implicit leading bit. For example 0x3C00 has
// exponent 15 and mantissa 0, giving 1024 * 2^-10 = 1.0. The sign bit is applied last, so 0x8000
// yields negative zero.
double half_to_double(std::uint16_t half) {
    const int exponent = (half >> 10) & 0x1F;
    const int mantissa = half & 0x3FF;
    double value;
    if (exponent == 0) {
        value = std::ldexp(mantissa, -24);
    } else if (exponent != 31) {
        value = std::ldexp(mantissa + 1024, exponent - 25);
    } else {
        value = mantissa == 0 ? std::numeric_limits<double>::infinity()
                              : std::numeric_limits<double>::quiet_NaN();
    }
    return (half & 0x8000) ? -value : value;
}

// Views the same bytes as characters without copying; the view is only valid while the underlying
// data is.
std::string_view as_chars(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// Info below 24 is the value itself. Info 24 to 27 reads a big-endian integer of 1 << (info - 24)
// bytes, so info 25 followed by 0x01 0xF4 gives 500. Higher info is a syntax error reported at
// offset, the position of the initial byte. Running out of bytes fails before position_ moves.
DecodeResult<std::uint64_t> Reader::read_argument(std::uint8_t info, std::size_t offset) {
    if (info < info_one_byte) {
        return info;
    }
    if (info > 27) {
        return std::unexpected(DecodeError::syntax(offset));
    }
    const std::size_t width = std::size_t{1} << (info - info_one_byte);
    if (remaining() < width) {
        return std::unexpected(DecodeError::unexpected_end());
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value = (value << 8) | data_[position_ + i];
    }
    position_ += width;
    return value;
}

DecodeResult<Header> Reader::read_header() {
    if (remaining() == 0) {
        return std::unexpected(DecodeError::unexpected_end());
    }
    Header head;
    head.offset = position_;
    const std::uint8_t initial = data_[position_++];
    const std::uint8_t major = initial >> 5;
    const std::uint8_t info = initial & 0x1F;
    // Additional info 28 to 30 is reserved for every major type.
    if (info >= 28 && info <= 30) {
        return std::unexpected(DecodeError::syntax(head.offset));
    }
    if (info == info_indefinite) {
        // Indexed by major type. Only majors 2 to 5 and 7 are looked up here, because the others
        // are rejected first.
        static constexpr ItemKind indefinite_kinds[] = {
            ItemKind::null,  ItemKind::null, ItemKind::bytes, ItemKind::text,
            ItemKind::array, ItemKind::map,  ItemKind::null,  ItemKind::break_code};
        if (major == 0 || major == 1 || major == 6) {
            return std::unexpected(DecodeError::syntax(head.offset));
        }
        head.kind = indefinite_kinds[major];
        // Major 7 with info 31 is the break code, which is not itself an indefinite-length item.
        head.indefinite = major != 7;
        return head;
    }
    // Major 7 with info 20 to 23 has no argument bytes, and info 25 to 27 carries a float's bits
    // rather than an integer. Every other major 7 info falls through to the generic path as a
    // simple value.
    if (major == 7) {
        switch (info) {
            case 20:
            case 21:
                head.kind = ItemKind::boolean;
                // 0 for info 20 and 1 for info 21.
                head.argument = info - 20;
                return head;
            case 22:
                head.kind = ItemKind::null;
                return head;
            case 23:
                head.kind = ItemKind::undefined;
                return head;
            case 25:
            case 26:
            case 27: {
                auto bits = read_argument(info, head.offset);
                if (!bits) {
                    return std::unexpected(bits.error());
                }
                head.kind = ItemKind::floating;
                if (info == 25) {
                    head.float_value = half_to_double(static_cast<std::uint16_t>(*bits));
                } else if (info == 26) {
                    // A single-precision value widens exactly to a double.
                    head.float_value = std::bit_cast<float>(static_cast<std::uint32_t>(*bits));
                } else {
                    head.float_value = std::bit_cast<double>(*bits);
                }
                return head;
            }
            default:
                break;
        }
    }
    auto argument = read_argument(info, head.offset);
    if (!argument) {
        return std::unexpected(argument.error());
    }
    head.argument = *argument;
    // Reached for majors 0 to 6, and for major 7 simple values whose info is below 20 or equal to
    // 24.
    static constexpr ItemKind kinds[] = {ItemKind::unsigned_integer,
                                         ItemKind::negative_integer,
                                         ItemKind::bytes,
                                         ItemKind::text,
                                         ItemKind::array,
                                         ItemKind::map,
                                         ItemKind::tag,
                                         ItemKind::simple};
    head.kind = kinds[major];
    // Simple values below 32 have a one-byte form only; their two-byte form is not well-formed.
    if (major == 7 && info == info_one_byte && head.argument < 32) {
        return std::unexpected(DecodeError::syntax(head.offset));
    }
    return head;
}

// Reads a header and then restores position_, so the next read sees the same item. The result,
// including any error, is what read_header returned.
DecodeResult<Header> Reader::peek_header() {
    const std::size_t start = position_;
    auto head = read_header();
    position_ = start;
    return head;
}

// Returns a view into data_, not a copy. A length larger than what is left fails with
// unexpected_end without moving position_.
DecodeResult<std::span<const std::uint8_t>> Reader::read_raw(std::uint64_t length) {
    if (length > remaining()) {
        return std::unexpected(DecodeError::unexpected_end());
    }
    auto bytes = data_.subspan(position_, static_cast<std::size_t>(length));
    position_ += bytes.size();
    return bytes;
}

// The length comes from head.argument, so head must be a definite-length string header.
DecodeResult<std::string_view> Reader::read_definite_bytes(const Header& head) {
    auto bytes = read_raw(head.argument);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    return as_chars(*bytes);
}

DecodeResult<std::string_view> Reader::read_definite_text(const Header& head) {
    auto text = read_definite_bytes(head);
    // The bytes are consumed even when the text is rejected, and the error points at the string's
    // header, not at the bad byte.
    if (text && !is_valid_utf8(*text)) {
        return std::unexpected(DecodeError::syntax(head.offset));
    }
    return text;
}

// A definite string is appended in one step; an indefinite one is appended chunk by chunk until
// the break code. Each chunk must be a definite string of the same major type as head, so text
// chunks are checked as UTF-8 one at a time. On error, out keeps the chunks appended so far.
DecodeResult<void> Reader::append_string(const Header& head, std::string& out) {
    auto append_chunk = [&](const Header& chunk) -> DecodeResult<void> {
        auto content =
            chunk.kind == ItemKind::text ? read_definite_text(chunk) : read_definite_bytes(chunk);
        if (!content) {
            return std::unexpected(content.error());
        }
        out.append(*content);
        return {};
    };
    if (!head.indefinite) {
        return append_chunk(head);
    }
    for (;;) {
        auto chunk = read_header();
        if (!chunk) {
            return std::unexpected(chunk.error());
        }
        if (chunk->kind == ItemKind::break_code) {
            return {};
        }
        if (chunk->kind != head.kind || chunk->indefinite) {
            return std::unexpected(DecodeError::syntax(chunk->offset));
        }
        if (auto appended = append_chunk(*chunk); !appended) {
            return appended;
        }
    }
}

// Fails with recursion_limit_exceeded once budget_ reaches zero, leaving it at zero.
DecodeResult<void> Reader::enter() {
    if (budget_ == 0) {
        return std::unexpected(DecodeError::recursion_limit_exceeded());
    }
    --budget_;
    return {};
}

// Consumes one complete item, with all of its nested content, from the current position.
DecodeResult<void> Reader::skip() {
    auto head = read_header();
    if (!head) {
        return std::unexpected(head.error());
    }
    return skip_rest(*head);
}

DecodeResult<void> Reader::skip_string_content(const Header& head) {
    if (head.indefinite) {
        // Indefinite chunks still need their headers and UTF-8 checked, so they are collected into
        // a scratch string that is then dropped.
        std::string discarded;
        return append_string(head, discarded);
    }
    auto content =
        head.kind == ItemKind::text ? read_definite_text(head) : read_definite_bytes(head);
    if (!content) {
        return std::unexpected(content.error());
    }
    return {};
}

// Each iteration handles one header. When it finishes an item, the inner loop counts that item
// against the innermost open container. Definite containers whose count reaches zero are popped,
// which finishes them in turn. The walk ends when an item finishes with no container open. For
// example, [1, [2]] pushes a count of 2, counts the 1, then pushes a count of 1, and the item 2
// closes both.
DecodeResult<void> Reader::skip_rest(const Header& first) {
    // Each open container: how many items it still holds (definite), or how many it has held so
    // far (indefinite; a map must end after a value, never between a key and its value).
    struct Open {
        bool indefinite;
        bool map;
        std::uint64_t count;
    };
    std::vector<Open> open;
    Header head = first;
    // True when the previous header was a tag, whose content must be a real item and not a break
    // code.
    bool after_tag = false;
    for (;;) {
        bool complete = true;
        switch (head.kind) {
            case ItemKind::tag:
                // A tag is finished only by the item that follows it, so nothing is counted yet.
                complete = false;
                break;
            case ItemKind::bytes:
            case ItemKind::text:
                if (auto skipped = skip_string_content(head); !skipped) {
                    return skipped;
                }
                break;
            case ItemKind::array:
            case ItemKind::map: {
                const bool map = head.kind == ItemKind::map;
                if (head.indefinite) {
                    open.push_back({true, map, 0});
                    complete = false;
                } else if (head.argument != 0) {
                    // Every item takes at least one byte, so a longer count cannot be complete.
                    if (head.argument > remaining()) {
                        return std::unexpected(DecodeError::unexpected_end());
                    }
                    // A map of n pairs is counted as 2n items, keys and values alike.
                    open.push_back({false, map, map ? head.argument * 2 : head.argument});
                    complete = false;
                }
                break;
            }
            case ItemKind::break_code:
                if (after_tag || open.empty() || !open.back().indefinite ||
                    (open.back().map && open.back().count % 2 != 0)) {
                    return std::unexpected(DecodeError::syntax(head.offset));
                }
                // Popping finishes the indefinite container, which the loop below then counts
                // against its parent.
                open.pop_back();
                break;
            // Integers, simple values, floats, booleans, null and undefined have no further
            // content.
            default:
                break;
        }
        after_tag = head.kind == ItemKind::tag;
        while (complete) {
            if (open.empty()) {
                return {};
            }
            Open& top = open.back();
            if (top.indefinite) {
                ++top.count;
                // An indefinite container stays open until its break code, so only its tally
                // grows.
                complete = false;
            } else if (--top.count == 0) {
                open.pop_back();
            } else {
                complete = false;
            }
        }
        // Any read failure here, including running out of data inside a container, ends the skip
        // with that error.
        auto next = read_header();
        if (!next) {
            return std::unexpected(next.error());
        }
        head = *next;
    }
}

}  // namespace vemto_lib::cbor
