#pragma once

#include <string_view>

#include "vemto_lib/cbor/error.hpp"
#include "vemto_lib/cbor/reader.hpp"
#include "vemto_lib/cbor/writer.hpp"
#include "vemto_lib/time/date_time.hpp"

namespace vemto_lib::message {

// An RFC 3339 text with an offset, held as the same instant in the local time zone. Text that does
// not parse is refused with the reason clients know ("premature end of input", ...).
cbor::DecodeResult<time::DateTime> read_date_time(cbor::Reader& reader);

inline void write_date_time(cbor::Writer& out, const time::DateTime& value) {
    out.text(value.to_rfc3339());
}

// Sizing a buffer needs no exact count: a date-time of the years 0 to 9999 takes at most this.
inline void write_date_time(cbor::SizeCounter& out, const time::DateTime&) {
    out.text_of_length(std::string_view("YYYY-MM-DDTHH:MM:SS.nnnnnnnnn+HH:MM").size());
}

}  // namespace vemto_lib::message
