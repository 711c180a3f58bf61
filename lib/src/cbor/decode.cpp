/*
 * Reads CBOR items from a Reader, either into typed fields or into generic Value trees, and builds
 * the error texts that set what was found against what was expected. The typed readers pass over
 * tags where the field does not care about them. Integers are read as a sign and a 128-bit
 * magnitude, so bignum tags 2 and 3 are accepted and range failures are worded alike. read_value
 * builds a whole tree, and check_value walks the same structure with the same checks but keeps
 * nothing. Containers and tags are read one level deeper between Reader::enter, which can fail,
 * and leave. A variant that read_variant found in a one-entry map needs end_variant afterwards.
 */
#include "vemto_lib/cbor/decode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "vemto_lib/text/utf8.hpp"

namespace vemto_lib::cbor {
namespace {

using Wide = unsigned __int128;

// Digits come out least significant first and are reversed at the end: 1234 gives "4321", then
// "1234". Zero is answered up front because the loop would produce no digit.
std::string wide_to_string(Wide value) {
    if (value == 0) {
        return "0";
    }
    std::string digits;
    while (value != 0) {
        digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    std::reverse(digits.begin(), digits.end());
    return digits;
}

// An integer as read: its sign and magnitude (for a negative one, the magnitude is -1 - value,
// the CBOR argument), wide enough for 128-bit bignums.
struct ReadInteger {
    bool negative = false;
    Wide argument = 0;

    // A negative integer stores -1 - value, so the printed magnitude is argument + 1: argument 0
    // gives "-1", and argument 9 gives "-10".
    std::string text() const {
        return negative ? "-" + wide_to_string(argument + 1) : wide_to_string(argument);
    }
};

// A float in fixed notation with its shortest round-trip digits and at least one decimal.
std::string float_text(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    std::string text = fmt::format("{}", value);
    const auto exponent_at = text.find('e');
    // An exponent form from fmt is rewritten in fixed notation. The mantissa's digits are joined
    // without their point, and the point is placed again, shifted by the exponent.
    if (exponent_at != std::string::npos) {
        const int exponent = std::stoi(text.substr(exponent_at + 1));
        std::string mantissa = text.substr(0, exponent_at);
        const bool negative = mantissa.front() == '-';
        if (negative) {
            mantissa.erase(0, 1);
        }
        const auto point = mantissa.find('.');
        std::string digits = mantissa;
        int integer_digits = static_cast<int>(mantissa.size());
        if (point != std::string::npos) {
            digits.erase(point, 1);
            integer_digits = static_cast<int>(point);
        }
        // point_at is where the point lands among the digits. For 1.5e-07, the digits are "15",
        // integer_digits is 1 and point_at is -6, giving "0.00000015". For 1e+20, the digits are
        // "1" and point_at is 21, so 20 zeros are appended before ".0" is added below.
        const int point_at = integer_digits + exponent;
        if (point_at <= 0) {
            digits = "0." + std::string(static_cast<std::size_t>(-point_at), '0') + digits;
        } else if (point_at >= static_cast<int>(digits.size())) {
            digits += std::string(static_cast<std::size_t>(point_at) - digits.size(), '0');
        } else {
            digits.insert(static_cast<std::size_t>(point_at), ".");
        }
        text = negative ? "-" + digits : digits;
    }
    if (text.find('.') == std::string::npos) {
        text += ".0";
    }
    return text;
}

// Each name is wrapped in backticks and joined with the separator, for example "`a`, `b`".
std::string backticked_list(std::span<const std::string_view> names, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != 0) {
            out += separator;
        }
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

// The item after tag 2 or 3 must be a byte string, read directly without skipping any further tag.
// Its bytes form a big-endian magnitude: bytes 01 00 give 256, and an empty string gives 0.
DecodeResult<ReadInteger> read_bignum(Reader& reader, bool negative) {
    auto head = reader.read_header();
    if (!head) {
        return std::unexpected(head.error());
    }
    if (head->kind != ItemKind::bytes) {
        return std::unexpected(invalid_type(*head, "bytes"));
    }
    std::string bytes;
    if (auto read = reader.append_string(*head, bytes); !read) {
        return std::unexpected(read.error());
    }
    // Leading zero bytes are dropped before the size check, so any number of zero pads is
    // accepted. At most 16 significant bytes remain, which fits the 128-bit argument.
    const auto first = bytes.find_first_not_of('\0');
    const std::string_view significant =
        first == std::string::npos ? std::string_view{} : std::string_view(bytes).substr(first);
    if (significant.size() > 16) {
        return std::unexpected(DecodeError::semantic(std::nullopt, "bigint too large"));
    }
    ReadInteger integer{negative, 0};
    for (char byte : significant) {
        integer.argument = (integer.argument << 8) | static_cast<std::uint8_t>(byte);
    }
    return integer;
}

// Tags other than 2 and 3 are passed over by looping, not by recursion. Tag 3 marks a negative
// bignum, so its bytes hold -1 - value, as a negative integer head does.
DecodeResult<ReadInteger> read_integer(Reader& reader) {
    for (;;) {
        auto head = reader.read_header();
        if (!head) {
            return std::unexpected(head.error());
        }
        switch (head->kind) {
            case ItemKind::unsigned_integer:
                return ReadInteger{false, head->argument};
            case ItemKind::negative_integer:
                return ReadInteger{true, head->argument};
            case ItemKind::tag:
                if (head->argument == 2 || head->argument == 3) {
                    return read_bignum(reader, head->argument == 3);
                }
                continue;
            default:
                return std::unexpected(invalid_type(*head, "integer"));
        }
    }
}

DecodeError integer_too_large() {
    return DecodeError::semantic(std::nullopt, "integer too large");
}

}  // namespace

// The wording of the found value in invalid-type messages. Integers, booleans and floats include
// their value, and a negative integer shows -1 - argument.
std::string describe(const Header& head) {
    switch (head.kind) {
        case ItemKind::unsigned_integer:
            return fmt::format("integer `{}`", head.argument);
        case ItemKind::negative_integer:
            return fmt::format("integer `{}`", ReadInteger{true, head.argument}.text());
        case ItemKind::bytes:
            return "bytes";
        case ItemKind::text:
            return "string";
        case ItemKind::array:
            return "sequence";
        case ItemKind::map:
            return "map";
        case ItemKind::tag:
            return "tag";
        case ItemKind::boolean:
            return head.argument ? "boolean `true`" : "boolean `false`";
        case ItemKind::null:
            return "null";
        case ItemKind::undefined:
            return "undefined";
        case ItemKind::simple:
            return "simple";
        case ItemKind::floating:
            return fmt::format("floating point `{}`", float_text(head.float_value));
        case ItemKind::break_code:
            return "break";
    }
    // Reached only for a kind value that none of the cases names.
    return "simple";
}

DecodeError invalid_type(const Header& found, std::string_view expected) {
    return invalid_type(describe(found), expected);
}

DecodeError invalid_type(std::string_view found, std::string_view expected) {
    return DecodeError::semantic(std::nullopt,
                                 fmt::format("invalid type: {}, expected {}", found, expected));
}

DecodeError invalid_value(std::string_view found, std::string_view expected) {
    return DecodeError::semantic(std::nullopt,
                                 fmt::format("invalid value: {}, expected {}", found, expected));
}

DecodeError invalid_length(std::size_t length, std::string_view expected) {
    return DecodeError::semantic(std::nullopt,
                                 fmt::format("invalid length {}, expected {}", length, expected));
}

DecodeError missing_field(std::string_view name) {
    return DecodeError::semantic(std::nullopt, record::missing_field_text(name));
}

// The expected part depends on the name count. None gives "there are no variants", one gives
// "`A`", two give "`A` or `B`", and three or more give "one of `A`, `B`, `C`".
DecodeError unknown_variant(std::string_view name, std::span<const std::string_view> names) {
    std::string expected;
    if (names.empty()) {
        expected = "there are no variants";
    } else if (names.size() == 1) {
        expected = backticked_list(names, "");
    } else if (names.size() == 2) {
        expected = backticked_list(names, " or ");
    } else {
        expected = "one of " + backticked_list(names, ", ");
    }
    return DecodeError::semantic(std::nullopt,
                                 fmt::format("unknown variant `{}`, expected {}", name, expected));
}

// A single byte offered where an element was expected is described as the integer it holds, for
// example "integer `7`".
DecodeError byte_refused(std::uint8_t byte, std::string_view expected) {
    return invalid_type(fmt::format("integer `{}`", byte), expected);
}

// Any number of leading tags is consumed. The first non-tag header is returned, or the first read
// error.
DecodeResult<Header> read_untagged_header(Reader& reader) {
    for (;;) {
        auto head = reader.read_header();
        if (!head || head->kind != ItemKind::tag) {
            return head;
        }
    }
}

DecodeResult<std::uint64_t> read_unsigned(Reader& reader) {
    auto integer = read_integer(reader);
    if (!integer) {
        return std::unexpected(integer.error());
    }
    if (integer->negative) {
        return std::unexpected(DecodeError::semantic(std::nullopt, "unexpected negative integer"));
    }
    // Only a bignum can carry a magnitude past 64 bits, since an integer head's argument is a
    // 64-bit value.
    if (integer->argument > std::numeric_limits<std::uint64_t>::max()) {
        return std::unexpected(integer_too_large());
    }
    return static_cast<std::uint64_t>(integer->argument);
}

DecodeResult<std::int32_t> read_i32(Reader& reader) {
    auto integer = read_integer(reader);
    if (!integer) {
        return std::unexpected(integer.error());
    }
    // Values beyond the 64-bit ranges are too large for any field; within them, the field's own
    // range is checked.
    const Wide beyond_64_bits = integer->negative ? Wide{1} << 63 : Wide{1} << 64;
    if (integer->argument >= beyond_64_bits) {
        return std::unexpected(integer_too_large());
    }
    // Within those ranges, anything outside i32 is an invalid value. 2147483648 is refused, and so
    // is -2147483649, whose argument is 2147483648.
    if (integer->argument > static_cast<Wide>(std::numeric_limits<std::int32_t>::max())) {
        return std::unexpected(invalid_value(fmt::format("integer `{}`", integer->text()), "i32"));
    }
    // The largest accepted negative argument, 2147483647, gives -1 - 2147483647 = -2147483648
    // without overflowing.
    const auto magnitude = static_cast<std::int32_t>(integer->argument);
    return integer->negative ? -1 - magnitude : magnitude;
}

DecodeResult<bool> read_bool(Reader& reader) {
    auto head = read_untagged_header(reader);
    if (!head) {
        return std::unexpected(head.error());
    }
    if (head->kind != ItemKind::boolean) {
        return std::unexpected(DecodeError::semantic(head->offset, "expected bool"));
    }
    return head->argument != 0;
}

DecodeResult<std::string> read_text(Reader& reader) {
    auto head = read_untagged_header(reader);
    if (!head) {
        return std::unexpected(head.error());
    }
    if (head->kind != ItemKind::text) {
        return std::unexpected(invalid_type(*head, "string"));
    }
    std::string text;
    if (auto read = reader.append_string(*head, text); !read) {
        return std::unexpected(read.error());
    }
    return text;
}

// Only a definite text that fits in scratch_size bytes is accepted. An indefinite or longer text
// is refused as an invalid type, using the caller's own wording of what was expected.
DecodeResult<std::string_view> read_short_text(Reader& reader, std::string_view expected) {
    auto head = read_untagged_header(reader);
    if (!head) {
        return std::unexpected(head.error());
    }
    if (head->kind != ItemKind::text || head->indefinite || head->argument > scratch_size) {
        return std::unexpected(invalid_type(*head, expected));
    }
    return reader.read_definite_text(*head);
}

namespace {

// A map key must be a definite text or byte string no longer than scratch_size. Anything else is
// reported as "expected str or bytes".
DecodeResult<std::string_view> read_key_content(Reader& reader, const Header& head) {
    const bool string = head.kind == ItemKind::text || head.kind == ItemKind::bytes;
    if (!string || head.indefinite || head.argument > scratch_size) {
        return std::unexpected(invalid_type(head, "str or bytes"));
    }
    return head.kind == ItemKind::text ? reader.read_definite_text(head)
                                       : reader.read_definite_bytes(head);
}

}  // namespace

DecodeResult<std::string_view> read_key(Reader& reader) {
    auto head = read_untagged_header(reader);
    if (!head) {
        return std::unexpected(head.error());
    }
    return read_key_content(reader, *head);
}

// Only the next header is peeked, so a tagged null counts as present. A null or undefined item is
// consumed and reported as absent; any other item is left unread.
DecodeResult<bool> read_absent(Reader& reader) {
    auto head = reader.peek_header();
    if (!head) {
        return std::unexpected(head.error());
    }
    if (head->kind == ItemKind::null || head->kind == ItemKind::undefined) {
        (void)reader.read_header();
        return true;
    }
    return false;
}

DecodeResult<std::vector<std::uint64_t>> read_unsigned_list(Reader& reader) {
    // A byte that read_list hands over on its own becomes an unsigned element as it stands.
    return read_list<std::uint64_t>(
        reader, read_unsigned,
        [](std::uint8_t byte) -> DecodeResult<std::uint64_t> { return byte; });
}

DecodeResult<std::vector<std::string>> read_text_list(Reader& reader) {
    // For text elements, a lone byte is refused with a message naming it as an integer.
    return read_list<std::string>(reader, read_text,
                                  [](std::uint8_t byte) -> DecodeResult<std::string> {
                                      return std::unexpected(byte_refused(byte, "string"));
                                  });
}

// A variant is either a bare text (a variant without content) or a definite map with exactly one
// entry whose key names the variant. In the map case the reader has entered the map, and the
// caller reads the variant's content before calling end_variant.
DecodeResult<Variant> read_variant(Reader& reader, std::span<const std::string_view> names) {
    auto head = read_untagged_header(reader);
    if (!head) {
        return std::unexpected(head.error());
    }
    Variant variant;
    DecodeResult<std::string_view> name;
    bool byte_name = false;
    if (head->kind == ItemKind::text) {
        name = read_key_content(reader, *head);
    } else if (head->kind == ItemKind::map && !head->indefinite && head->argument == 1) {
        if (auto entered = reader.enter(); !entered) {
            return std::unexpected(entered.error());
        }
        variant.in_map = true;
        auto key_head = read_untagged_header(reader);
        if (!key_head) {
            return std::unexpected(key_head.error());
        }
        // A byte-string key is shown through utf8_lossy in the unknown-variant message, since it
        // need not be valid UTF-8.
        byte_name = key_head->kind == ItemKind::bytes;
        name = read_key_content(reader, *key_head);
    } else {
        return std::unexpected(invalid_type(*head, "enum"));
    }
    if (!name) {
        return std::unexpected(name.error());
    }
    const auto found = std::find(names.begin(), names.end(), *name);
    if (found == names.end()) {
        return std::unexpected(unknown_variant(byte_name ? text::utf8_lossy(*name) : *name, names));
    }
    // The index is the name's position in names, so that list must follow the alternatives' order.
    variant.index = static_cast<std::size_t>(found - names.begin());
    return variant;
}

// Leaves the one-entry map that read_variant entered; a bare-text variant entered nothing.
void end_variant(Reader& reader, const Variant& variant) {
    if (variant.in_map) {
        reader.leave();
    }
}

namespace {

// Reads the content of a container or tag whose head was just read, one nesting level deeper.
template <class ReadContent>
DecodeResult<void> one_level_deeper(Reader& reader, ReadContent&& read_content) {
    // Each level of nesting passes through enter. Its failure is returned before any content is
    // read.
    if (auto entered = reader.enter(); !entered) {
        return entered;
    }
    if (auto read = read_content(); !read) {
        return read;
    }
    reader.leave();
    return {};
}

// Why a head that begins no item a generic value can hold is refused.
DecodeError no_value_error(const Header& head) {
    // Undefined and other simple values are a semantic refusal. Any other kind reaching here, such
    // as a break code, is a syntax error at the head's offset.
    if (head.kind == ItemKind::undefined || head.kind == ItemKind::simple) {
        return DecodeError::semantic(head.offset, "unsupported simple value");
    }
    return DecodeError::syntax(head.offset);
}

}  // namespace

// Builds a Value for one item, recursing into arrays, maps and tags. Each recursion goes through
// enter, so a deep or long tag chain meets Reader's nesting bound.
DecodeResult<Value> read_value(Reader& reader) {
    auto head = reader.read_header();
    if (!head) {
        return std::unexpected(head.error());
    }
    auto container = [&](auto read_item) -> DecodeResult<void> {
        return one_level_deeper(reader, [&] { return for_each_item(reader, *head, read_item); });
    };
    switch (head->kind) {
        case ItemKind::unsigned_integer:
            return Value{Integer{false, head->argument}};
        case ItemKind::negative_integer:
            return Value{Integer{true, head->argument}};
        case ItemKind::bytes:
        case ItemKind::text: {
            std::string content;
            if (auto read = reader.append_string(*head, content); !read) {
                return std::unexpected(read.error());
            }
            if (head->kind == ItemKind::text) {
                return Value{std::move(content)};
            }
            // Byte strings are read into a std::string first and then copied into a Bytes vector.
            return Value{Bytes(content.begin(), content.end())};
        }
        case ItemKind::array: {
            Array array;
            auto read = container([&]() -> DecodeResult<void> {
                auto element = read_value(reader);
                if (!element) {
                    return std::unexpected(element.error());
                }
                array.push_back(std::move(*element));
                return {};
            });
            if (!read) {
                return std::unexpected(read.error());
            }
            return Value{std::move(array)};
        }
        case ItemKind::map: {
            Map map;
            auto read = container([&]() -> DecodeResult<void> {
                auto key = read_value(reader);
                if (!key) {
                    return std::unexpected(key.error());
                }
                auto value = read_value(reader);
                if (!value) {
                    return std::unexpected(value.error());
                }
                // Entries are kept in document order, and this code does not check for repeated
                // keys.
                map.emplace_back(std::move(*key), std::move(*value));
                return {};
            });
            if (!read) {
                return std::unexpected(read.error());
            }
            return Value{std::move(map)};
        }
        case ItemKind::tag: {
            // Tags nest like containers; counting them keeps a chain of tags off the stack.
            if (auto entered = reader.enter(); !entered) {
                return std::unexpected(entered.error());
            }
            auto item = read_value(reader);
            if (!item) {
                return std::unexpected(item.error());
            }
            reader.leave();
            const auto* bytes = std::get_if<Bytes>(&item->data);
            // A bignum whose bytes fit in 64 bits after leading zeros is folded into a plain
            // Integer. Tag 2 with 00 00 01 00 gives 256, and tag 3 with 05 gives -6. Longer
            // magnitudes stay a Tag holding the bytes.
            if ((head->argument == 2 || head->argument == 3) && bytes) {
                const auto first = std::find_if(bytes->begin(), bytes->end(),
                                                [](std::uint8_t b) { return b != 0; });
                if (bytes->end() - first <= 8) {
                    std::uint64_t argument = 0;
                    for (auto it = first; it != bytes->end(); ++it) {
                        argument = (argument << 8) | *it;
                    }
                    return Value{Integer{head->argument == 3, argument}};
                }
            }
            return Value{Tag{head->argument, std::make_shared<const Value>(std::move(*item))}};
        }
        case ItemKind::boolean:
            return Value{head->argument != 0};
        case ItemKind::null:
            return Value{Null{}};
        case ItemKind::floating:
            return Value{head->float_value};
        default:
            break;
    }
    return std::unexpected(no_value_error(*head));
}

// Reads only the first item of the payload.
DecodeResult<Value> decode_value(std::span<const std::uint8_t> payload) {
    Reader reader(payload);
    return read_value(reader);
}

namespace {

// The checks of read_value, item by item, keeping nothing.
DecodeResult<void> check_item(Reader& reader) {
    // Accepts and refuses the same items as read_value does, but never stores them. Bignum tags
    // need no folding here, since only their validity matters.
    auto head = reader.read_header();
    if (!head) {
        return std::unexpected(head.error());
    }
    auto nested = [&](auto check_content) { return one_level_deeper(reader, check_content); };
    switch (head->kind) {
        case ItemKind::unsigned_integer:
        case ItemKind::negative_integer:
        case ItemKind::boolean:
        case ItemKind::null:
        case ItemKind::floating:
            return {};
        case ItemKind::bytes:
        case ItemKind::text:
            // String content is skipped, not copied, through skip_rest.
            return reader.skip_rest(*head);
        case ItemKind::array:
            return nested(
                [&] { return for_each_item(reader, *head, [&] { return check_item(reader); }); });
        case ItemKind::map:
            return nested([&] {
                return for_each_item(reader, *head, [&]() -> DecodeResult<void> {
                    if (auto key = check_item(reader); !key) {
                        return key;
                    }
                    return check_item(reader);
                });
            });
        case ItemKind::tag:
            return nested([&] { return check_item(reader); });
        default:
            break;
    }
    return std::unexpected(no_value_error(*head));
}

}  // namespace

DecodeResult<void> check_value(std::span<const std::uint8_t> payload) {
    Reader reader(payload);
    return check_item(reader);
}

}  // namespace vemto_lib::cbor
