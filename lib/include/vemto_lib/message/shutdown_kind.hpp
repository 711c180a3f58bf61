/*
 * Two ways to shut down, stored in one byte with fixed values, with a name lookup and a debug
 * writer.
 */
#pragma once

#include <cstdint>
#include <string_view>

namespace vemto_lib::format {
class DebugWriter;
}

namespace vemto_lib::message {

enum class ShutdownKind : std::uint8_t { Emergency = 0, Graceful = 1 };

std::string_view shutdown_kind_name(ShutdownKind kind);
void write_debug(format::DebugWriter& w, ShutdownKind kind);

}  // namespace vemto_lib::message
