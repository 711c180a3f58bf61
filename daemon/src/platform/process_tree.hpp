#pragma once

#include <vector>

namespace vemto::daemon::platform {

// The processes of a task's tree as they exist now: the leader, its descendants (found through
// their parent ids) and any other member of its process group, such as a grandchild whose parent
// has ended. Processes found last come first, so that children are handled before their
// parents, and the leader comes last. Empty when the leader and its group are gone.
std::vector<int> process_tree(int leader);

// Sends the signal to every listed process; processes that have gone meanwhile are skipped.
void signal_processes(const std::vector<int>& pids, int signal_number);

}  // namespace vemto::daemon::platform
