/*
 * Tests WorkerPools, which maps group names to worker slots, each holding a task id and its
 * TaskChild. next_worker_id returns the lowest free slot in a group, and insert_child fills or
 * replaces a slot. Lookups by task id walk the groups in name order. A group must exist before
 * either call, or the process ends through fatal_error.
 */
#include "state/children.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "errors/fatal_error.hpp"
#include "support/fake_task_child.hpp"

namespace vemto::daemon::state {
namespace {

using test::FakeTaskChild;

std::unique_ptr<platform::TaskChild> child(int pid) {
    // Only the child is kept; the record that tracks its release is dropped.
    return FakeTaskChild::make(pid).first;
}

// Pools with the given worker ids in group "g"; the task id of each entry is 100 + worker id.
WorkerPools pools_with(const std::vector<WorkerId>& worker_ids) {
    WorkerPools pools;
    // Indexing creates the empty group g, which insert_child and next_worker_id both require.
    pools.pools["g"];
    for (const WorkerId id : worker_ids) {
        pools.insert_child("g", id, 100 + id, child(static_cast<int>(id)));
    }
    return pools;
}

TEST(WorkerPools, NextWorkerIdIsTheLowestFreeSlot) {
    struct Case {
        std::vector<WorkerId> in_use;
        WorkerId expected;
    };
    // Gaps are filled first, so {0, 2, 5} gives 1. With no gap, the id is one past the highest, so
    // {0, 1, 2} gives 3.
    const std::vector<Case> cases = {
        {{}, 0}, {{0, 1, 3}, 2}, {{1, 2}, 0}, {{0, 1, 2}, 3}, {{0, 2, 5}, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pools_with(c.in_use).next_worker_id("g"), c.expected);
    }
}

TEST(WorkerPools, FreedSlotIsReused) {
    WorkerPools pools = pools_with({0, 1});
    pools.pools["g"].erase(0);
    EXPECT_EQ(pools.next_worker_id("g"), 0u);
}

TEST(WorkerPools, InsertReplacesAndReleasesTheOldEntry) {
    WorkerPools pools = pools_with({});
    auto [first, first_record] = FakeTaskChild::make(1);
    auto [second, second_record] = FakeTaskChild::make(2);
    pools.insert_child("g", 0, 7, std::move(first));
    pools.insert_child("g", 0, 8, std::move(second));
    // Replacing a slot releases the child it held and drops that child's task id from lookups.
    EXPECT_TRUE(first_record->released);
    EXPECT_FALSE(second_record->released);
    EXPECT_FALSE(pools.has_child(7));
    ASSERT_NE(pools.find_child(8), nullptr);
    EXPECT_EQ(pools.find_child(8)->pid(), 2);
}

TEST(WorkerPools, LookupsWalkGroupsInNameOrderThenWorkerIds) {
    WorkerPools pools;
    pools.pools["b"];
    pools.pools["a"];
    pools.pools["empty"];
    pools.insert_child("b", 1, 10, child(10));
    pools.insert_child("b", 0, 11, child(11));
    pools.insert_child("a", 2, 20, child(20));
    pools.insert_child("a", 0, 21, child(21));
    // Insertion order does not matter: group a comes before b, and within each group workers go by
    // id, so a's workers 0 and 2 come before b's workers 0 and 1.
    EXPECT_EQ(pools.pooled_task_ids(), (std::vector<TaskId>{21, 20, 11, 10}));

    ASSERT_NE(pools.find_child(20), nullptr);
    EXPECT_EQ(pools.find_child(20)->pid(), 20);
    EXPECT_TRUE(pools.has_child(11));
    EXPECT_EQ(pools.find_child(99), nullptr);
    EXPECT_FALSE(pools.has_child(99));
    EXPECT_TRUE(WorkerPools{}.pooled_task_ids().empty());
}

TEST(WorkerPoolsDeathTest, MissingPoolIsFatal) {
    WorkerPools pools;
    // No fatal-error hook is installed here.
    const auto fatal = testing::ExitedWithCode(errors::exit_code_before_hook);
    EXPECT_EXIT(pools.next_worker_id("nope"), fatal,
                "The worker pool should be initialized when getting the next worker id.");
    EXPECT_EXIT(pools.insert_child("nope", 0, 1, child(1)), fatal,
                "The worker pool should be initialized when inserting a new child.");
}

}  // namespace
}  // namespace vemto::daemon::state
