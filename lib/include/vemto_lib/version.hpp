#pragma once

#include <string_view>

namespace vemto_lib {

// The program's own version, shown by `--version`.
inline constexpr std::string_view program_version = VEMTO_PROGRAM_VERSION;

// The protocol library's version, sent to a client after a successful handshake.
inline constexpr std::string_view protocol_version = "0.32.0";

}  // namespace vemto_lib
