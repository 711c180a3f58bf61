#pragma once

#include <vector>

namespace vemto::daemon::platform {

enum class TreeMembers { all, outside_leader_group };

// The processes of a task's tree as they exist now: the leader, its descendants (found through
// their parent ids) and any other member of its process group, such as a grandchild whose parent
// has ended. Processes found last come first, so that children are handled before their
// parents, and the leader comes last. Empty when the leader and its group are gone. With
// `outside_leader_group`, only the descendants that have moved to a group of their own.
std::vector<int> process_tree(int leader, TreeMembers members = TreeMembers::all);

// Sends the signal to every listed process; processes that have gone meanwhile are skipped.
void signal_processes(const std::vector<int>& pids, int signal_number);

}  // namespace vemto::daemon::platform
