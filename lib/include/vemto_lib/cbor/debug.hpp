#pragma once

#include "vemto_lib/cbor/value.hpp"

namespace vemto_lib::format {
class DebugWriter;
}

namespace vemto_lib::cbor {

// Debug form of a decoded value: Integer(-3), Bytes([1, 2]), Float(1.5), Text("a"), Bool(true),
// Null, Tag(1, Integer(5)), Array([..]) and Map({key: value, ..}).
void write_debug(format::DebugWriter& w, const Value& v);

}  // namespace vemto_lib::cbor
