#pragma once

#include "vemto_lib/cbor/error.hpp"
#include "vemto_lib/cbor/reader.hpp"
#include "vemto_lib/cbor/writer.hpp"
#include "vemto_lib/time/date_time.hpp"

namespace vemto_lib::message {

// An RFC 3339 text with an offset, held as the same instant in the local time zone. Text that does
// not parse is refused with the reason clients know ("premature end of input", ...).
cbor::DecodeResult<time::DateTime> read_date_time(cbor::Reader& reader);

void write_date_time(cbor::Writer& writer, const time::DateTime& value);

}  // namespace vemto_lib::message
