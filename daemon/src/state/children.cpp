/*
 * Looks up and fills the slots of WorkerPools, whose per-group maps key each task's process handle
 * by worker id. Because the maps are ordered, searches visit entries in group-name order and then
 * worker-id order, and a gap in a pool's ids shows up as the first mismatch while counting from
 * zero.
 */
#include "state/children.hpp"

#include "errors/fatal_error.hpp"

namespace vemto::daemon::state {

WorkerId WorkerPools::next_worker_id(std::string_view group) const {
    const auto pool = pools.find(group);
    if (pool == pools.end()) {
        errors::fatal_error(
            "The worker pool should be initialized when getting the next worker id.");
    }
    // Counting up from 0 through the ordered ids stops at the first gap: ids {0, 1, 3} give 2, and
    // an empty pool gives 0.
    WorkerId expected = 0;
    for (const auto& [worker_id, entry] : pool->second) {
        if (worker_id != expected) {
            break;
        }
        ++expected;
    }
    return expected;
}

void WorkerPools::insert_child(std::string_view group, WorkerId worker_id, TaskId task_id,
                               std::unique_ptr<platform::TaskChild> child) {
    const auto pool = pools.find(group);
    if (pool == pools.end()) {
        errors::fatal_error("The worker pool should be initialized when inserting a new child.");
    }
    // Replacing an entry destroys the earlier entry's process handle.
    pool->second.insert_or_assign(worker_id, WorkerEntry{task_id, std::move(child)});
}

const WorkerEntry* WorkerPools::find_entry(TaskId task_id) const {
    // Searches every entry of every pool until the first match.
    for (const auto& [group, pool] : pools) {
        for (const auto& [worker_id, entry] : pool) {
            if (entry.task_id == task_id) {
                return &entry;
            }
        }
    }
    return nullptr;
}

platform::TaskChild* WorkerPools::find_child(TaskId task_id) const {
    const WorkerEntry* entry = find_entry(task_id);
    return entry ? entry->child.get() : nullptr;
}

bool WorkerPools::has_child(TaskId task_id) const {
    return find_entry(task_id) != nullptr;
}

std::vector<TaskId> WorkerPools::pooled_task_ids() const {
    std::vector<TaskId> ids;
    for (const auto& [group, pool] : pools) {
        for (const auto& [worker_id, entry] : pool) {
            ids.push_back(entry.task_id);
        }
    }
    return ids;
}

}  // namespace vemto::daemon::state
