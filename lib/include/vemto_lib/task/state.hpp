#pragma once

#include <map>
#include <string>

#include "vemto_lib/task/group.hpp"
#include "vemto_lib/task/task.hpp"

namespace vemto_lib::task {

// All tasks and groups: what the state file holds and a status request answers with. Both maps
// walk in their key order (ascending ids; group names in byte order, which std::string's `<`
// gives).
struct State {
    std::map<TaskId, Task> tasks;
    std::map<std::string, Group> groups;

    friend bool operator==(const State&, const State&) = default;
};

inline State clone_state(const State& state) {
    return state;
}

void write_debug(format::DebugWriter& w, const State& state);
std::string debug_state(const State& state, bool multi_line = false);

}  // namespace vemto_lib::task
