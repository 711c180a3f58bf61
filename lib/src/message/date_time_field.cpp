#include "message/date_time_field.hpp"

#include <optional>
#include <string_view>

#include "vemto_lib/cbor/decode.hpp"

namespace vemto_lib::message {
namespace {

constexpr std::string_view premature_end = "premature end of input";
constexpr std::string_view invalid_characters = "input contains invalid characters";
constexpr std::string_view trailing_input = "trailing input";
constexpr std::string_view out_of_range = "input is out of range";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Why `text` does not have the shape of an RFC 3339 date-time, in the words clients know; none
// when it has. Whether its fields are in range is the date-time parser's to say.
std::optional<std::string_view> shape_problem(std::string_view text) {
    std::size_t pos = 0;
    auto take = [&](auto accepts) -> std::optional<std::string_view> {
        if (pos >= text.size()) {
            return premature_end;
        }
        if (!accepts(text[pos])) {
            return invalid_characters;
        }
        ++pos;
        return std::nullopt;
    };
    auto take_shape = [&](std::string_view shape) -> std::optional<std::string_view> {
        for (char expected : shape) {
            auto problem = take([expected](char c) {
                return expected == 'd'   ? is_digit(c)
                       : expected == 'T' ? (c == 'T' || c == 't')
                                         : c == expected;
            });
            if (problem) {
                return problem;
            }
        }
        return std::nullopt;
    };
    if (auto problem = take_shape("dddd-dd-ddTdd:dd:dd")) {
        return problem;
    }
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        if (auto problem = take(is_digit)) {
            return problem;
        }
        while (pos < text.size() && is_digit(text[pos])) {
            ++pos;
        }
    }
    if (auto problem = take([](char c) { return c == 'Z' || c == 'z' || c == '+' || c == '-'; })) {
        return problem;
    }
    const char zone = text[pos - 1];
    if (zone == '+' || zone == '-') {
        if (auto problem = take_shape("dd:dd")) {
            return problem;
        }
    }
    if (pos != text.size()) {
        return trailing_input;
    }
    return std::nullopt;
}

}  // namespace

cbor::DecodeResult<time::DateTime> read_date_time(cbor::Reader& reader) {
    auto text = cbor::read_short_text(reader, "str");
    if (!text) {
        return std::unexpected(text.error());
    }
    if (auto problem = shape_problem(*text)) {
        return std::unexpected(cbor::DecodeError::semantic(std::nullopt, std::string(*problem)));
    }
    auto parsed = time::DateTime::parse_rfc3339(*text);
    if (!parsed) {
        return std::unexpected(
            cbor::DecodeError::semantic(std::nullopt, std::string(out_of_range)));
    }
    return parsed->to_local();
}

void write_date_time(cbor::Writer& writer, const time::DateTime& value) {
    char text[time::DateTime::max_text_size];
    writer.text(std::string_view(text, value.write_rfc3339(text)));
}

}  // namespace vemto_lib::message
