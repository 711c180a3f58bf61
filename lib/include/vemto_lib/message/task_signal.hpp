#pragma once

#include <cstdint>
#include <string_view>

#include "vemto_lib/format/display.hpp"

namespace vemto_lib::format {
class DebugWriter;
}

namespace vemto_lib::message {

// The signal a kill request may carry.
enum class TaskSignal : std::uint8_t {
    SigInt = 0,
    SigKill = 1,
    SigTerm = 2,
    SigCont = 3,
    SigStop = 4
};

// Display text: the lowercase name ("sigint", ...).
std::string_view format_task_signal(TaskSignal signal);
inline std::string_view display_text(TaskSignal signal) {
    return format_task_signal(signal);
}

// Debug text: the variant name ("SigInt", ...).
void write_debug(format::DebugWriter& w, TaskSignal signal);

}  // namespace vemto_lib::message

template <>
struct fmt::formatter<vemto_lib::message::TaskSignal>
    : vemto_lib::format::DisplayFormatter<vemto_lib::message::TaskSignal> {};
