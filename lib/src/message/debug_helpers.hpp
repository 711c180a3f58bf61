#pragma once

#include <string_view>

#include "vemto_lib/format/debug.hpp"

namespace vemto_lib::message {

// Shown in place of values that can hold secrets: environment values, input sent to a task, logs.
inline constexpr std::string_view hidden = "hidden";

using format::write_variant;

}  // namespace vemto_lib::message
