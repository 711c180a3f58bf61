/*
 * Converts date-time fields between CBOR text and time::DateTime. Reading parses RFC 3339 text,
 * and a parse failure becomes a semantic decode error that carries the parser's message.
 */
#include "message/date_time_field.hpp"

#include <string>

#include "vemto_lib/cbor/decode.hpp"

namespace vemto_lib::message {

cbor::DecodeResult<time::DateTime> read_date_time(cbor::Reader& reader) {
    auto text = cbor::read_short_text(reader, "str");
    if (!text) {
        return std::unexpected(text.error());
    }
    auto parsed = time::DateTime::parse(*text, time::DateTimeSyntax::rfc3339);
    if (!parsed) {
        return std::unexpected(cbor::DecodeError::semantic(std::nullopt, std::string(parsed.error())));
    }
    return parsed->to_local();
}

void write_date_time(cbor::Writer& writer, const time::DateTime& value) {
    // write_rfc3339 returns the written length, and that length sizes the view over the stack
    // buffer.
    char text[time::DateTime::max_text_size];
    writer.text(std::string_view(text, value.write_rfc3339(text)));
}

}  // namespace vemto_lib::message
