/*
 * Reads JSON in a pull style over a text held as a view, with one index that every call moves
 * forward. Callers drive it through begin_object with next_key, or begin_array with next_element,
 * and through scalar reads (string, u64, i32, null); skip discards unwanted values and finish
 * rejects leftover text. The nesting depth and a per-level "first member" flag in first_ are
 * shared by open and next_member, so a comma is required only between members. Errors take their
 * line and column from index_ at the moment of failure. For that reason, many paths step past the
 * offending byte before reporting it.
 */
#include "vemto_lib/json/reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "json/string_bytes.hpp"
#include "vemto_lib/text/utf8.hpp"

namespace vemto_lib::json {

std::string format_read_error(const ReadError& error) {
    return fmt::format("{} at line {} column {}", error.message, error.position.line,
                       error.position.column);
}

ReadError Reader::error(std::string message) const {
    const std::string_view before = text_.substr(0, std::min(index_, text_.size()));
    const std::size_t line_start = before.rfind('\n');
    Position position;
    position.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    position.column =
        line_start == std::string_view::npos ? before.size() : before.size() - line_start - 1;
    return ReadError{std::move(message), position};
}

// Only the first non-space byte is classified, and nothing is consumed. So "tx" counts as a
// boolean here and fails later in read_literal. An unknown byte is stepped over so that the error
// points at it.
ReadResult<ValueKind> Reader::peek() {
    skip_white_space();
    if (at_end()) {
        return std::unexpected(error("EOF while parsing a value"));
    }
    switch (current()) {
        case '{':
            return ValueKind::object;
        case '[':
            return ValueKind::array;
        case '"':
            return ValueKind::string;
        case 't':
        case 'f':
            return ValueKind::boolean;
        case 'n':
            return ValueKind::null;
        default:
            if (current() == '-' || (current() >= '0' && current() <= '9')) {
                return ValueKind::number;
            }
            ++index_;
            return std::unexpected(error("expected value"));
    }
}

// A wrong bracket becomes an invalid-type error, whose description consumes the value that was
// found. The depth check comes after the bracket is consumed. depth_ never passes max_depth, and
// the new level starts out expecting its first member.
ReadResult<void> Reader::open(char bracket) {
    skip_white_space();
    if (at_end() || current() != bracket) {
        return std::unexpected(invalid_type(bracket == '{' ? "a map" : "a sequence"));
    }
    ++index_;
    if (depth_ == max_depth) {
        return std::unexpected(error("recursion limit exceeded"));
    }
    first_[++depth_] = true;
    return {};
}

ReadResult<void> Reader::begin_object() {
    return open('{');
}

ReadResult<void> Reader::begin_array() {
    return open('[');
}

// Serves both objects and arrays. It returns false after consuming the closing bracket and leaving
// the level. It returns true with index_ on the next member. "[1,]" fails as a trailing comma, and
// "[1 2]" fails with separator_message.
ReadResult<bool> Reader::next_member(char close, std::string_view eof_message,
                                     std::string_view separator_message) {
    skip_white_space();
    // Reading and clearing the flag in one step means only the first call on a level skips the
    // comma check.
    const bool first = std::exchange(first_[depth_], false);
    if (at_end()) {
        return std::unexpected(error(std::string(eof_message)));
    }
    if (current() == close) {
        ++index_;
        --depth_;
        return false;
    }
    if (!first) {
        if (current() != ',') {
            ++index_;
            return std::unexpected(error(std::string(separator_message)));
        }
        ++index_;
        skip_white_space();
        if (at_end()) {
            return std::unexpected(error("EOF while parsing a value"));
        }
        if (current() == close) {
            ++index_;
            return std::unexpected(error("trailing comma"));
        }
    }
    return true;
}

// Inlined where it is called: most strings take only the fast path.
[[gnu::always_inline]] inline ReadResult<std::string_view> Reader::read_string() {
    // Precondition: index_ is on the opening quote. find_special_string_byte stops at the first
    // quote, backslash or control byte, or at the end of the text.
    ++index_;  // the opening quotation mark
    const std::size_t start = index_;
    index_ = find_special_string_byte(text_, index_);
    // Fast path: a string without escapes is handed out as a view of the text itself.
    if (!at_end() && current() == '"') {
        ++index_;
        return text_.substr(start, index_ - start - 1);
    }
    // Passing start along lets the escaped path copy the plain prefix already scanned instead of
    // scanning it again.
    return read_escaped_string(start);
}

// likely is a guess at the key. If the bytes after the quote equal it and a quote follows, the key
// is taken without a scan. For likely "id" on `"id":1`, index_ moves 4 bytes, past both quotes.
// The result is nullopt when the object closes. Otherwise it is the key, with index_ just after
// the colon; a key with escapes is a view of scratch_.
ReadResult<std::optional<std::string_view>> Reader::next_key(std::string_view likely) {
    const auto more = next_member('}', "EOF while parsing an object", "expected `,` or `}`");
    if (!more) {
        return std::unexpected(more.error());
    }
    if (!*more) {
        return std::nullopt;
    }
    if (current() != '"') {
        ++index_;
        return std::unexpected(error("key must be a string"));
    }
    std::string_view key = text_.substr(index_ + 1, likely.size());
    // The size test ensures the byte where the closing quote should be lies inside the text before
    // it is read.
    if (!likely.empty() && key == likely && text_.size() - index_ > likely.size() + 1 &&
        text_[index_ + likely.size() + 1] == '"') {
        index_ += likely.size() + 2;
    } else if (auto read = read_string(); read) {
        key = *read;
    } else {
        return std::unexpected(read.error());
    }
    skip_white_space();
    if (at_end()) {
        return std::unexpected(error("EOF while parsing an object"));
    }
    if (current() != ':') {
        ++index_;
        return std::unexpected(error("expected `:`"));
    }
    ++index_;
    return key;
}

// Closes an object when the caller stops calling next_key. It expects '}' as the next non-space
// byte and leaves the level. The byte is consumed before it is checked, so the error column points
// at it.
ReadResult<void> Reader::end_object() {
    skip_white_space();
    if (at_end()) {
        return std::unexpected(error("EOF while parsing an object"));
    }
    ++index_;
    if (text_[index_ - 1] != '}') {
        return std::unexpected(error("expected `}`"));
    }
    --depth_;
    return {};
}

ReadResult<bool> Reader::next_element() {
    return next_member(']', "EOF while parsing a list", "expected `,` or `]`");
}

// Reads four hex digits in either case, most significant first, so "00e9" gives 0xE9. On short
// input index_ jumps to the end of the text, so the error is reported there.
ReadResult<std::uint32_t> Reader::read_hex4() {
    if (text_.size() - index_ < 4) {
        index_ = text_.size();
        return std::unexpected(error("EOF while parsing a string"));
    }
    std::uint32_t value = 0;
    for (int digit = 0; digit < 4; ++digit) {
        const char byte = text_[index_++];
        value <<= 4;
        if (byte >= '0' && byte <= '9') {
            value |= static_cast<std::uint32_t>(byte - '0');
        } else if (byte >= 'a' && byte <= 'f') {
            value |= static_cast<std::uint32_t>(byte - 'a' + 10);
        } else if (byte >= 'A' && byte <= 'F') {
            value |= static_cast<std::uint32_t>(byte - 'A' + 10);
        } else {
            return std::unexpected(error("invalid escape"));
        }
    }
    return value;
}

namespace {

// The character that a one-letter escape such as \n stands for, or null for any other letter.
const char* short_escape_value(char letter) {
    // The two strings are parallel: the offset found in letters picks the byte in values. The
    // count leaves out the terminating null, so a '\0' letter never matches.
    static constexpr char letters[] = "\"\\/bfnrt";
    static constexpr char values[] = "\"\\/\b\f\n\r\t";
    const char* found = std::char_traits<char>::find(letters, sizeof letters - 1, letter);
    return found == nullptr ? nullptr : values + (found - letters);
}

}  // namespace

// Kept out of line, so that the fast path above stays small where it is inlined.
[[gnu::noinline]] ReadResult<std::string_view> Reader::read_escaped_string(std::size_t start) {
    // scratch_ is reused for every escaped string, so a returned view stays valid only until the
    // next escaped string is read. index_ starts on the first special byte.
    scratch_.assign(text_.substr(start, index_ - start));
    while (!at_end()) {
        const auto byte = static_cast<unsigned char>(text_[index_++]);
        if (byte == '"') {
            return std::string_view(scratch_);
        }
        // The comparison is unsigned, so UTF-8 bytes of 0x80 and above pass as plain text.
        if (byte < 0x20) {
            return std::unexpected(
                error("control character (\\u0000-\\u001F) found while parsing a string"));
        }
        if (byte != '\\') {
            // Plain text up to the next special byte is copied in one go.
            const std::size_t run_end = find_special_string_byte(text_, index_);
            // The run starts at index_-1 so that it includes the plain byte already consumed by
            // the loop.
            scratch_.append(text_.substr(index_ - 1, run_end - index_ + 1));
            index_ = run_end;
            continue;
        }
        if (at_end()) {
            // A backslash as the last byte falls through to the EOF error.
            break;
        }
        const char escape = text_[index_++];
        if (const char* simple = short_escape_value(escape)) {
            scratch_.push_back(*simple);
            continue;
        }
        switch (escape) {
            case 'u': {
                auto unit = read_hex4();
                if (!unit) {
                    return std::unexpected(unit.error());
                }
                std::uint32_t code_point = *unit;
                if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
                    return std::unexpected(error("lone trailing surrogate in hex escape"));
                }
                if (code_point >= 0xD800 && code_point <= 0xDBFF) {
                    if (text_.substr(index_, 2) != "\\u") {
                        return std::unexpected(error("lone leading surrogate in hex escape"));
                    }
                    index_ += 2;
                    auto low = read_hex4();
                    if (!low) {
                        return std::unexpected(low.error());
                    }
                    if (*low < 0xDC00 || *low > 0xDFFF) {
                        return std::unexpected(error("lone leading surrogate in hex escape"));
                    }
                    code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
                }
                text::append_utf8(scratch_, static_cast<char32_t>(code_point));
                break;
            }
            default:
                return std::unexpected(error("invalid escape"));
        }
    }
    return std::unexpected(error("EOF while parsing a string"));
}

// Demands at least one digit. It serves the fraction and exponent parts, so "1." and "1e+" both
// fail.
ReadResult<void> Reader::read_digits() {
    if (at_end()) {
        return std::unexpected(error("EOF while parsing a value"));
    }
    if (current() < '0' || current() > '9') {
        return std::unexpected(error("invalid number"));
    }
    while (!at_end() && current() >= '0' && current() <= '9') {
        ++index_;
    }
    return {};
}

// Checks the JSON number grammar, then returns integers as a magnitude plus a sign kind. A
// negative magnitude may reach 2^63, so -9223372036854775808 fits. Anything else becomes a double:
// "18446744073709551616" overflows from_chars and is read as floating. strtod needs a
// null-terminated copy because a view has no terminator. "1e400" fails as out of range.
ReadResult<Reader::Number> Reader::read_number() {
    const std::size_t start = index_;
    auto digit_next = [this] { return !at_end() && current() >= '0' && current() <= '9'; };
    const bool negative = current() == '-';
    if (negative) {
        ++index_;
    }
    if (!digit_next()) {
        if (at_end()) {
            return std::unexpected(error("EOF while parsing a value"));
        }
        ++index_;
        return std::unexpected(error("invalid number"));
    }
    // A leading zero must stand alone: "0" and "0.5" pass, but "01" fails, with the column on the
    // second digit.
    if (current() == '0') {
        ++index_;
        if (digit_next()) {
            ++index_;
            return std::unexpected(error("invalid number"));
        }
    } else {
        while (digit_next()) {
            ++index_;
        }
    }
    const std::size_t integer_end = index_;
    bool floating = false;
    if (!at_end() && current() == '.') {
        floating = true;
        ++index_;
        if (auto digits = read_digits(); !digits) {
            return std::unexpected(digits.error());
        }
    }
    if (!at_end() && (current() == 'e' || current() == 'E')) {
        floating = true;
        ++index_;
        if (!at_end() && (current() == '+' || current() == '-')) {
            ++index_;
        }
        if (auto digits = read_digits(); !digits) {
            return std::unexpected(digits.error());
        }
    }
    Number number{};
    if (!floating) {
        // The minus sign is skipped, and from_chars reads only the integer digits up to
        // integer_end.
        const char* digits = text_.data() + start + (negative ? 1 : 0);
        const auto parsed = std::from_chars(digits, text_.data() + integer_end, number.magnitude);
        const bool fits =
            parsed.ec == std::errc() && (!negative || number.magnitude <= std::uint64_t{1} << 63);
        if (fits) {
            number.kind = negative ? Number::Kind::negative : Number::Kind::non_negative;
            return number;
        }
    }
    // Out-of-range integers are kept as floating point numbers, like any other JSON number.
    const std::string token(text_.substr(start, index_ - start));
    number.kind = Number::Kind::floating;
    number.value = std::strtod(token.c_str(), nullptr);
    if (number.value == HUGE_VAL || number.value == -HUGE_VAL) {
        return std::unexpected(error("number out of range"));
    }
    return number;
}

// The caller has already consumed the first letter. "nul" at the end gives the EOF error, and
// "nulx" gives expected ident.
ReadResult<void> Reader::read_literal(std::string_view rest) {
    for (const char expected : rest) {
        if (at_end()) {
            return std::unexpected(error("EOF while parsing a value"));
        }
        if (text_[index_++] != expected) {
            return std::unexpected(error("expected ident"));
        }
    }
    return {};
}

// Consumes the next value and names it for invalid-type messages, as in "invalid type: string
// \"x\", expected u64". A map or sequence is only peeked at, not consumed.
ReadResult<std::string> Reader::describe_next() {
    const auto kind = peek();
    if (!kind) {
        return std::unexpected(kind.error());
    }
    switch (*kind) {
        case ValueKind::object:
            return "map";
        case ValueKind::array:
            return "sequence";
        case ValueKind::null: {
            ++index_;
            if (auto literal = read_literal("ull"); !literal) {
                return std::unexpected(literal.error());
            }
            return "null";
        }
        case ValueKind::boolean: {
            const bool value = current() == 't';
            ++index_;
            if (auto literal = read_literal(value ? "rue" : "alse"); !literal) {
                return std::unexpected(literal.error());
            }
            return fmt::format("boolean `{}`", value);
        }
        case ValueKind::string: {
            const auto text = read_string();
            if (!text) {
                return std::unexpected(text.error());
            }
            return fmt::format("string \"{}\"", *text);
        }
        case ValueKind::number: {
            const auto number = read_number();
            if (!number) {
                return std::unexpected(number.error());
            }
            switch (number->kind) {
                case Number::Kind::non_negative:
                    return fmt::format("integer `{}`", number->magnitude);
                case Number::Kind::negative:
                    return fmt::format("integer `-{}`", number->magnitude);
                case Number::Kind::floating:
                    return fmt::format("floating point `{}`", number->value);
            }
        }
    }
    return "value";
}

// If describing the value fails, as it does for a malformed number, that syntax error is returned
// instead of the type error.
ReadError Reader::invalid_type(std::string_view expected) {
    auto found = describe_next();
    if (!found) {
        return found.error();
    }
    return error(fmt::format("invalid type: {}, expected {}", *found, expected));
}

ReadResult<std::string_view> Reader::string(std::string_view expected) {
    skip_white_space();
    if (at_end() || current() != '"') {
        return std::unexpected(invalid_type(expected));
    }
    return read_string();
}

// The bytes that start other kinds of value give invalid-type errors; any other non-number byte is
// a syntax error. Integers beyond the u64 range come back as floating, so they too are refused
// here as floating point.
ReadResult<Reader::Number> Reader::expect_number(std::string_view expected) {
    skip_white_space();
    if (at_end() || current() == '"' || current() == '{' || current() == '[' || current() == 't' ||
        current() == 'f' || current() == 'n') {
        return std::unexpected(invalid_type(expected));
    }
    if (current() != '-' && (current() < '0' || current() > '9')) {
        ++index_;
        return std::unexpected(error("expected value"));
    }
    auto number = read_number();
    if (number && number->kind == Number::Kind::floating) {
        return std::unexpected(error(fmt::format("invalid type: floating point `{}`, expected {}",
                                                 number->value, expected)));
    }
    return number;
}

// A negative value is reported with its sign restored, so "-5" gives "invalid value: integer `-5`,
// expected u64".
ReadResult<std::uint64_t> Reader::u64() {
    const auto number = expect_number("u64");
    if (!number) {
        return std::unexpected(number.error());
    }
    if (number->kind == Number::Kind::negative) {
        return std::unexpected(
            error(fmt::format("invalid value: integer `-{}`, expected u64", number->magnitude)));
    }
    return number->magnitude;
}

// Negative magnitudes are allowed up to 2^31 and positive ones up to 2147483647. The negation is
// done in 64 bits, so -2147483648 does not overflow.
ReadResult<std::int32_t> Reader::i32() {
    const auto number = expect_number("i32");
    if (!number) {
        return std::unexpected(number.error());
    }
    const bool negative = number->kind == Number::Kind::negative;
    const std::uint64_t limit =
        negative ? std::uint64_t{1} << 31 : std::uint64_t{std::numeric_limits<std::int32_t>::max()};
    if (number->magnitude > limit) {
        return std::unexpected(error(fmt::format("invalid value: integer `{}{}`, expected i32",
                                                 negative ? "-" : "", number->magnitude)));
    }
    return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(number->magnitude)
                                              : static_cast<std::int64_t>(number->magnitude));
}

// Returns false without consuming anything, at the end of the text too, when the next value is not
// null. The caller can then read the value normally. It returns true after consuming "null".
ReadResult<bool> Reader::null() {
    skip_white_space();
    if (at_end() || current() != 'n') {
        return false;
    }
    ++index_;
    if (auto literal = read_literal("ull"); !literal) {
        return std::unexpected(literal.error());
    }
    return true;
}

// Consumes one whole value. Scalars are checked through describe_next. Containers recurse once per
// member, and open bounds that recursion at max_depth.
ReadResult<void> Reader::skip() {
    const auto kind = peek();
    if (!kind) {
        return std::unexpected(kind.error());
    }
    if (*kind != ValueKind::object && *kind != ValueKind::array) {
        const auto described = describe_next();
        if (!described) {
            return std::unexpected(described.error());
        }
        return {};
    }
    const bool object = *kind == ValueKind::object;
    if (auto opened = object ? begin_object() : begin_array(); !opened) {
        return opened;
    }
    // Whether another member or element follows; an object's key is read and dropped.
    const auto another = [&]() -> ReadResult<bool> {
        if (!object) {
            return next_element();
        }
        const auto key = next_key();
        if (!key) {
            return std::unexpected(key.error());
        }
        return key->has_value();
    };
    for (;;) {
        const auto more = another();
        if (!more) {
            return std::unexpected(more.error());
        }
        if (!*more) {
            return {};
        }
        if (auto skipped = skip(); !skipped) {
            return skipped;
        }
    }
}

// Only whitespace may follow the top-level value.
ReadResult<void> Reader::finish() {
    skip_white_space();
    if (!at_end()) {
        ++index_;
        return std::unexpected(error("trailing characters"));
    }
    return {};
}

}  // namespace vemto_lib::json
