/*
 * Tests the daemon's in-memory state: what new_state starts with, creating and removing groups,
 * setting task statuses, pausing groups after a failure, the dependency walk that decides which
 * tasks may be removed, listing a group's tasks, and the copy made for reading. The helpers task
 * and state_with build bare tasks and add them to a fresh state, setting each task's id from its
 * map key. Each test then calls InternalState methods directly and checks the maps in state.state
 * afterwards.
 */
#include "state/internal_state.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "support/fake_task_child.hpp"

namespace vemto::daemon::state {
namespace {

using vemto_lib::task::DateTime;
using vemto_lib::task::GroupRunState;
using vemto_lib::task::Task;
using S = TaskStatus;

// One fixed instant shared by every status below, so statuses compare equal no matter when the
// test runs.
const DateTime some_time = DateTime::from_unix(1'700'000'000, 0, 0);

const TaskStatus queued = S::Queued{some_time};
const TaskStatus stashed = S::Stashed{};
const TaskStatus done =
    S::Done{some_time, some_time, some_time, vemto_lib::task::TaskOutcome::Success{}};

// Only group, status and dependencies are set; every other field keeps Task's default, and id is
// left for state_with to fill in.
Task task(std::string group, TaskStatus status, std::vector<TaskId> dependencies = {}) {
    Task t;
    t.group = std::move(group);
    t.status = std::move(status);
    t.dependencies = std::move(dependencies);
    return t;
}

// Starts from new_state, so the default group is always present. Each task's id is overwritten
// with its map key before the task is moved in.
InternalState state_with(std::map<TaskId, Task> tasks) {
    InternalState s = new_state();
    for (auto& [id, t] : tasks) {
        t.id = id;
        s.state.tasks.emplace(id, std::move(t));
    }
    return s;
}

TEST(InternalState, NewStateHoldsOnlyTheDefaultGroup) {
    const InternalState s = new_state();
    ASSERT_EQ(s.state.groups.size(), 1u);
    // The default group starts running with one parallel task.
    EXPECT_EQ(s.state.groups.at("default"), (Group{GroupRunState::Running, 1}));
    EXPECT_TRUE(s.state.tasks.empty());
    EXPECT_TRUE(s.worker_pools.pools.empty());
    EXPECT_TRUE(s.callback_processes.empty());
    EXPECT_FALSE(s.shutdown.has_value());
}

TEST(InternalState, EnsureGroupKeepsExistingGroups) {
    InternalState s = new_state();
    s.state.groups["big"] = Group{GroupRunState::Paused, 4};
    // For a group that already exists, ensure_group returns it as it was rather than resetting it
    // to the defaults.
    EXPECT_EQ(s.ensure_group("big"), (Group{GroupRunState::Paused, 4}));
    // The returned reference points into state.groups, so the write through it on the next line
    // shows up in the map.
    Group& created = s.ensure_group("new");
    EXPECT_EQ(created, (Group{GroupRunState::Running, 1}));
    created.parallel_tasks = 3;
    EXPECT_EQ(s.state.groups.at("new").parallel_tasks, 3u);
}

TEST(InternalState, RemoveGroup) {
    InternalState s = new_state();
    s.ensure_group("other");
    s.state.tasks[1] = task("other", queued);

    // Removing the default group is refused with a Generic library error, and both groups remain.
    auto refused = s.remove_group("default");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is<vemto_lib::error::LibraryError::Generic>());
    EXPECT_EQ(fmt::format("{}", refused.error()),
              "Some error occurred. You cannot remove the default group.");
    EXPECT_EQ(s.state.groups.size(), 2u);

    // Removing a group that does not exist succeeds and changes nothing.
    EXPECT_TRUE(s.remove_group("unknown").has_value());
    EXPECT_EQ(s.state.groups.size(), 2u);

    // Tasks of a removed group stay in the task map and still name that group.
    EXPECT_TRUE(s.remove_group("other").has_value());
    EXPECT_FALSE(s.state.groups.contains("other"));
    EXPECT_TRUE(s.state.tasks.contains(1));
}

TEST(InternalState, SetTaskStatus) {
    InternalState s = state_with({{1, task("default", queued)}});
    s.set_task_status(1, S::Running{some_time, some_time});
    EXPECT_TRUE(s.state.tasks.at(1).status.is<S::Running>());
    const auto before = s.state.tasks;
    // Setting the status of an absent task changes nothing and does not insert a task.
    s.set_task_status(2, stashed);
    EXPECT_EQ(s.state.tasks, before);
}

TEST(InternalState, PauseGroupsOnFailure) {
    using enum GroupRunState;
    // One case per combination: the two pause flags, the group whose task failed, and the status
    // every group should have afterwards. Group r is in Reset and stays there in every case.
    struct Case {
        bool pause_group;
        bool pause_all;
        std::string failed_group;
        std::map<std::string, GroupRunState> expected;
    };
    // The expected maps show the rules: with neither flag nothing changes. pause_group pauses only
    // the failed group, even when pause_all is also set. pause_all alone pauses every group except
    // the one in Reset. A failed group that does not exist pauses nothing, and a failed group in
    // Reset is left in Reset.
    const std::vector<Case> cases = {
        {false, false, "a", {{"a", Running}, {"b", Running}, {"default", Running}, {"r", Reset}}},
        {true, true, "a", {{"a", Paused}, {"b", Running}, {"default", Running}, {"r", Reset}}},
        {true, false, "a", {{"a", Paused}, {"b", Running}, {"default", Running}, {"r", Reset}}},
        {true,
         true,
         "missing",
         {{"a", Running}, {"b", Running}, {"default", Running}, {"r", Reset}}},
        {false, true, "a", {{"a", Paused}, {"b", Paused}, {"default", Paused}, {"r", Reset}}},
        // A failure caused by the reset's own kills leaves the reset to complete.
        {true, false, "r", {{"a", Running}, {"b", Running}, {"default", Running}, {"r", Reset}}},
    };
    for (const auto& c : cases) {
        InternalState s = new_state();
        s.ensure_group("a");
        s.ensure_group("b");
        s.ensure_group("r").status = Reset;
        s.pause_groups_on_failure(c.pause_group, c.pause_all, c.failed_group);
        std::map<std::string, GroupRunState> actual;
        for (const auto& [name, group] : s.state.groups) {
            actual[name] = group.status;
        }
        // The flags and group name are printed so that a failing case can be told apart.
        EXPECT_EQ(actual, c.expected) << c.pause_group << c.pause_all << " " << c.failed_group;
    }
}

// Whether the task may go together with `to_remove`.
bool removable(const InternalState& state, TaskId task_id, const std::set<TaskId>& to_remove) {
    // needed_by_staying_tasks returns the ids still needed by tasks outside to_remove. A task is
    // removable exactly when it is not in that set.
    return !state.needed_by_staying_tasks(to_remove).contains(task_id);
}

TEST(InternalState, RemovableFollowsUnfinishedDependants) {
    // A chain of unfinished tasks: 3 depends on 2, which depends on 1.
    const InternalState chain = state_with({{1, task("default", queued)},
                                            {2, task("default", queued, {1})},
                                            {3, task("default", stashed, {2})}});
    // Task 1 may go only together with all of its dependants. Leaving 2, or leaving 3, keeps 1
    // needed through the chain.
    EXPECT_TRUE(removable(chain, 1, {1, 2, 3}));
    EXPECT_FALSE(removable(chain, 1, {1}));
    EXPECT_FALSE(removable(chain, 1, {1, 2}));
    // Task 3 has no dependants, so it is removable even when nothing else is removed.
    EXPECT_TRUE(removable(chain, 3, {}));

    // Here task 3 is done, so it holds nothing back, and 1 may go together with 2 alone.
    const InternalState finished_tail = state_with({{1, task("default", queued)},
                                                    {2, task("default", queued, {1})},
                                                    {3, task("default", done, {2})}});
    EXPECT_TRUE(removable(finished_tail, 1, {1, 2}));

    // The clean rule: a finished task stays while an unfinished task depends on it.
    const InternalState clean =
        state_with({{1, task("default", done)}, {2, task("default", queued, {1})}});
    // The done task 1 is kept because the queued task 2 depends on it and stays.
    EXPECT_FALSE(removable(clean, 1, {}));
    const InternalState clean_done =
        state_with({{1, task("default", done)}, {2, task("default", done, {1})}});
    // Once its only dependant is also done, task 1 may be removed on its own.
    EXPECT_TRUE(removable(clean_done, 1, {}));
}

TEST(InternalState, RemovableSurvivesCycles) {
    // Tasks 1, 2 and 3 form the cycle 1→3→2→1, and task 4 depends only on itself. The walk must
    // end on cycles.
    const InternalState cycle = state_with({{1, task("default", queued, {3})},
                                            {2, task("default", queued, {1})},
                                            {3, task("default", queued, {2})},
                                            {4, task("default", queued, {4})}});
    EXPECT_TRUE(removable(cycle, 1, {1, 2, 3}));
    // Leaving task 3 behind keeps 2 needed, and through 2 also task 1.
    EXPECT_FALSE(removable(cycle, 1, {1, 2}));
    EXPECT_FALSE(removable(cycle, 2, {1, 2}));
    EXPECT_TRUE(removable(cycle, 4, {4}));
    // A task that depends on itself and stays keeps itself needed.
    EXPECT_FALSE(removable(cycle, 4, {}));
}

// Layers of diamonds: every task of a layer depends on both tasks of the layer before. A walk
// without memory would visit 2^layers paths.
TEST(InternalState, RemovableOnSharedDependants) {
    // 64 layers give 128 tasks, but 2^64 paths from the last layer down to task 1, so the test
    // finishes only if the walk visits each task once.
    constexpr TaskId layers = 64;
    std::map<TaskId, Task> tasks;
    std::set<TaskId> all;
    for (TaskId layer = 0; layer < layers; ++layer) {
        for (TaskId side = 0; side < 2; ++side) {
            // Layer L holds ids 2L+1 and 2L+2, so ids run from 1 to 128.
            const TaskId id = 1 + layer * 2 + side;
            std::vector<TaskId> dependencies;
            if (layer > 0) {
                // For side 0 this gives id-2 and id-1, and for side 1 it gives id-3 and id-2. Both
                // are the two tasks of the previous layer: for example, ids 3 and 4 both depend on
                // {1, 2}.
                dependencies = {id - 2 - side, id - 1 - side};
            }
            tasks[id] = task("default", queued, dependencies);
            all.insert(id);
        }
    }
    const InternalState s = state_with(std::move(tasks));
    EXPECT_TRUE(removable(s, 1, all));
    std::set<TaskId> without_last = all;
    // Keeping only task 128 is enough to keep every earlier task, and so task 1, needed.
    without_last.erase(layers * 2);
    EXPECT_FALSE(removable(s, 1, without_last));
}

TEST(InternalState, TaskIdsInGroupCompareNamesByteForByte) {
    // Group names match exactly: "g" matches neither "G" nor "ghost". Done tasks are listed too,
    // and ids come back in ascending order.
    InternalState s = state_with({{3, task("g", queued)},
                                  {1, task("g", done)},
                                  {2, task("G", queued)},
                                  {5, task("ghost", queued)}});
    EXPECT_EQ(s.task_ids_in_group("g"), (std::vector<TaskId>{1, 3}));
    EXPECT_EQ(s.task_ids_in_group("G"), (std::vector<TaskId>{2}));
    EXPECT_EQ(s.task_ids_in_group("ghost"), (std::vector<TaskId>{5}));
    EXPECT_TRUE(s.task_ids_in_group("none").empty());
}

TEST(GroupWaitingTaskIds, SplitsWaitingFromOtherTasks) {
    // Only Queued tasks and Stashed tasks with a time count as waiting. Stashed tasks without a
    // time, Running tasks and Locked tasks (even one wrapping a Queued status) go to other. Tasks
    // of other groups appear in neither list.
    InternalState s = state_with({{4, task("g", queued)},
                                  {2, task("g", stashed)},
                                  {7, task("g", S::Stashed{some_time})},
                                  {1, task("g", S::Running{some_time, some_time})},
                                  {3, task("default", queued)},
                                  {6, task("g", S::Locked::wrapping(queued))}});
    s.ensure_group("g");
    const GroupTaskIds ids = group_waiting_task_ids(s.state, "g");
    EXPECT_EQ(ids.waiting, (std::vector<TaskId>{4, 7}));
    EXPECT_EQ(ids.other, (std::vector<TaskId>{1, 2, 6}));

    // With the group gone from the map, both lists are empty, even though tasks still name the
    // group.
    s.state.groups.erase("g");
    const GroupTaskIds missing = group_waiting_task_ids(s.state, "g");
    EXPECT_TRUE(missing.waiting.empty());
    EXPECT_TRUE(missing.other.empty());
}

TEST(InternalState, CopyForReadingLeavesProcessesBehind) {
    InternalState s = state_with({{1, task("default", queued)}});
    s.shutdown = ShutdownKind::Graceful;
    // operator[] creates an empty pool for the default group, so that the child can be inserted
    // into it.
    s.worker_pools.pools["default"];
    s.worker_pools.insert_child("default", 0, 1, test::FakeTaskChild::make(5).first);

    // The copy keeps the task state and the shutdown kind but has no worker pools. The last two
    // lines show that changing the copy leaves the original alone.
    InternalState copy = s.copy_without_processes();
    EXPECT_EQ(copy.state, s.state);
    EXPECT_EQ(copy.shutdown, ShutdownKind::Graceful);
    EXPECT_TRUE(copy.worker_pools.pools.empty());
    copy.set_task_status(1, stashed);
    EXPECT_EQ(s.state.tasks.at(1).status, queued);
}

}  // namespace
}  // namespace vemto::daemon::state
