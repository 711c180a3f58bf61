#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vemto_lib::format {
class DebugWriter;
}

namespace vemto_lib::task {

// Whether a group's tasks may start. A Reset group waits until none of its tasks' processes is
// left; then its tasks are removed and it runs again.
enum class GroupRunState : std::uint8_t { Running = 0, Paused = 1, Reset = 2 };

inline constexpr std::array<std::string_view, 3> group_run_state_names = {"Running", "Paused",
                                                                          "Reset"};

std::string_view group_run_state_name(GroupRunState state);

struct Group {
    GroupRunState status = GroupRunState::Running;
    // How many tasks of the group may run at once; 0 means no limit.
    std::uint64_t parallel_tasks = 1;

    friend bool operator==(const Group&, const Group&) = default;
};

void write_debug(format::DebugWriter& w, GroupRunState state);
void write_debug(format::DebugWriter& w, const Group& group);
std::string debug_group(const Group& group, bool multi_line = false);

}  // namespace vemto_lib::task
