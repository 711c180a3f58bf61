#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/task_child.hpp"

namespace vemto::daemon::state {

using TaskId = std::uint64_t;
using WorkerId = std::uint64_t;

// A running or paused task's slot: the entry owns the handle of the task's process tree.
struct WorkerEntry {
    TaskId task_id = 0;
    std::unique_ptr<platform::TaskChild> child;
};

using WorkerPool = std::map<WorkerId, WorkerEntry>;

// The running task processes, group by group. Pools and entries are added and removed directly
// in `pools` by task execution and the group handlers; a task id occurs in at most one entry.
struct WorkerPools {
    std::map<std::string, WorkerPool, std::less<>> pools;

    // The lowest worker id not in use in the group's pool. A group without a pool is fatal.
    WorkerId next_worker_id(std::string_view group) const;

    // Stores the entry under `worker_id`, releasing any entry stored there before. A group
    // without a pool is fatal.
    void insert_child(std::string_view group, WorkerId worker_id, TaskId task_id,
                      std::unique_ptr<platform::TaskChild> child);

    // The first entry for the task in group-name order, then worker-id order; null when none.
    platform::TaskChild* find_child(TaskId task_id) const;
    bool has_child(TaskId task_id) const;

    // The task ids of all entries, in group-name order, then worker-id order.
    std::vector<TaskId> pooled_task_ids() const;

  private:
    const WorkerEntry* find_entry(TaskId task_id) const;
};

}  // namespace vemto::daemon::state
