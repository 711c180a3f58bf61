#include "vemto_lib/task/group.hpp"

#include "vemto_lib/format/debug.hpp"

namespace vemto_lib::task {

std::string_view group_run_state_name(GroupRunState state) {
    switch (state) {
        case GroupRunState::Running:
            return "Running";
        case GroupRunState::Paused:
            return "Paused";
        case GroupRunState::Reset:
            return "Reset";
    }
    return "Running";
}

void write_debug(format::DebugWriter& w, GroupRunState state) {
    w.raw(group_run_state_name(state));
}

void write_debug(format::DebugWriter& w, const Group& group) {
    w.begin_record("Group");
    w.field("status", group.status);
    w.field("parallel_tasks", group.parallel_tasks);
    w.end_record();
}

std::string debug_group(const Group& group, bool multi_line) {
    return format::debug_text(group, multi_line);
}

}  // namespace vemto_lib::task
