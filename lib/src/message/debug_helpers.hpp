#pragma once

#include <string_view>

#include "vemto_lib/format/debug.hpp"

namespace vemto_lib::message {

// Shown in place of values that can hold secrets: environment values, input sent to a task, logs.
inline constexpr std::string_view hidden = "hidden";

template <class T>
void write_variant(format::DebugWriter& w, std::string_view name, const T& payload) {
    w.begin_variant(name);
    w.payload(payload);
    w.end_variant();
}

}  // namespace vemto_lib::message
