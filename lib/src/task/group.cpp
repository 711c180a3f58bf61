/*
 * Gives GroupRunState its name and debug form, and Group its debug form, by forwarding to the
 * record and format helpers with the descriptions above.
 */
#include "vemto_lib/task/group.hpp"

#include "task/descriptions.hpp"

namespace vemto_lib::task {

std::string_view group_run_state_name(GroupRunState state) {
    return record::variant_name(state);
}

void write_debug(format::DebugWriter& w, GroupRunState state) {
    record::write_enumeration_debug(w, state);
}

void write_debug(format::DebugWriter& w, const Group& group) {
    record::write_record_debug(w, group);
}

std::string debug_group(const Group& group, bool multi_line) {
    return format::debug_text(group, multi_line);
}

}  // namespace vemto_lib::task
