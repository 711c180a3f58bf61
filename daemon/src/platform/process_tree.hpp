#pragma once

#include <cstddef>
#include <expected>
#include <system_error>
#include <vector>

namespace vemto::daemon::platform {

enum class TreeMembers { all, outside_leader_group };

// The processes of a task's tree as they exist now: the leader, its descendants (found through
// their parent ids) and every other member of a process group that one of them is in, such as a
// grandchild whose parent has ended. Those groups belong to sessions that the task started, so
// nothing outside the task is among them. Processes found last come first, so that children are
// handled before their parents, and the leader comes last. Empty when the leader and its group
// are gone. With `outside_leader_group`, only the members that are in another group than the
// leader's.
std::vector<int> process_tree(int leader, TreeMembers members = TreeMembers::all);

// What a stop reached besides the leader's group: the processes that had left it and the groups
// they were in when they were stopped.
struct StoppedTree {
    std::vector<int> processes;
    std::vector<int> groups;
};

// Stops every process of the tree, those born while the stop works included. Only the stop of the
// leader's group can fail; a process or group that has gone meanwhile is skipped.
std::expected<StoppedTree, std::error_code> stop_process_tree(int leader);

// Sends the signal to every listed process, or to every member of every listed group, and returns
// how many of them took it; processes and groups that have gone meanwhile are skipped.
std::size_t signal_processes(const std::vector<int>& pids, int signal_number);
std::size_t signal_groups(const std::vector<int>& groups, int signal_number);

}  // namespace vemto::daemon::platform
