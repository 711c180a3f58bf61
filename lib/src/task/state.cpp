#include "vemto_lib/task/state.hpp"

#include "vemto_lib/format/debug.hpp"

namespace vemto_lib::task {

void write_debug(format::DebugWriter& w, const State& state) {
    w.begin_record("State");
    w.field("tasks", state.tasks);
    w.field("groups", state.groups);
    w.end_record();
}

std::string debug_state(const State& state, bool multi_line) {
    return format::debug_text(state, multi_line);
}

}  // namespace vemto_lib::task
