/*
 * Tests handle_remove and handle_clean, which drop tasks from the state together with their log
 * files. A fixture helper checks the remaining ids and, for every id below 16, that a log exists
 * exactly for the tasks that remain. The cases show which tasks may go: running and paused tasks
 * stay, and so does a task that an unfinished task still depends on, unless that dependant goes in
 * the same request. Removed ids also disappear from the dependencies of the tasks that stay.
 */
#include "requests/remove_clean.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "daemon/requests/request_fixture.hpp"

namespace vemto::daemon::requests {
namespace {

using vemto_lib::message::CleanRequest;
using vemto_lib::message::create_failure_response;
using vemto_lib::message::create_success_response;
using vemto_lib::task::TaskOutcome;
using vemto_lib::task::TaskStatus;

struct RemoveCleanFixture : RequestFixture {
    // The tasks that are left, and whether each of them still has its log.
    void expect_remaining(const std::vector<TaskId>& expected) {
        EXPECT_EQ(task_ids(), expected);
        // 16 covers every id the tests use, so a stray or missing log for any of them shows up.
        for (TaskId id = 0; id < 16; ++id) {
            const bool kept = std::ranges::find(expected, id) != expected.end();
            EXPECT_EQ(std::filesystem::exists(log_file(id)), kept) << id;
        }
    }
};

TEST_F(RemoveCleanFixture, RemoveKeepsRunningTasksAndTasksThatUnfinishedTasksNeed) {
    // Queued 7 needs 4, so 4 alone is refused. Task 10, locked over a stash, may go and is
    // reported twice because it is listed twice, while running 8, paused 9 and unknown 13 are
    // refused. Status refusals are listed before dependant refusals, which is why the request 12,
    // 8 answers 8, 12.
    const struct {
        std::vector<TaskId> ids;
        DaemonResponse answer;
        std::vector<TaskId> remaining;
    } cases[] = {
        {{4},
         create_failure_response("The command failed for tasks: 4"),
         {4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {{4, 7},
         create_success_response("Tasks removed from list: 4, 7"),
         {5, 6, 8, 9, 10, 11, 12}},
        // Only finished tasks depend on 5.
        {{5}, create_success_response("Tasks removed from list: 5"), {4, 6, 7, 8, 9, 10, 11, 12}},
        {{10, 8, 10, 13, 9},
         create_success_response(
             "Tasks removed from list: 10, 10\nThe command failed for tasks: 8, 13, 9"),
         {4, 5, 6, 7, 8, 9, 11, 12}},
        // 12 may go because 11, which needs it, goes too.
        {{12, 8, 11},
         create_success_response(
             "Tasks removed from list: 12, 11\nThe command failed for tasks: 8"),
         {4, 5, 6, 7, 8, 9, 10}},
        // Refusals for the status come before refusals for a dependant.
        {{12, 8},
         create_failure_response("The command failed for tasks: 8, 12"),
         {4, 5, 6, 7, 8, 9, 10, 11, 12}},
    };
    // Removed tasks are put back and the save count is cleared before each case. Each call saves
    // exactly once, even when every id is refused.
    for (const auto& test_case : cases) {
        put_task(4, queued());
        put_task(5, done(TaskOutcome::Success{}));
        put_task(6, done(TaskOutcome::Success{}), {5});
        put_task(7, queued(), {4});
        put_task(8, running());
        put_task(9, TaskStatus::Paused{});
        put_task(10, TaskStatus::Locked::wrapping(TaskStatus::Stashed{}));
        put_task(11, TaskStatus::Stashed{}, {12});
        put_task(12, queued());
        saves = 0;
        EXPECT_EQ(handle_remove(context, state, test_case.ids), test_case.answer);
        expect_remaining(test_case.remaining);
        EXPECT_EQ(saves, 1);
    }
}

TEST_F(RemoveCleanFixture, RemoveRefusesAChainWithAnUnlistedDependant) {
    // Task 11 needs 7, which needs 4, so listing 4 and 7 without 11 refuses both. With saves
    // failing, removing 11 answers with the save error, and 11 and its log are gone all the same.
    put_task(4, queued());
    put_task(7, queued(), {4});
    put_task(11, queued(), {7});
    EXPECT_EQ(handle_remove(context, state, {4, 7}),
              create_failure_response("The command failed for tasks: 4, 7"));
    expect_remaining({4, 7, 11});

    failing_saves = true;
    EXPECT_EQ(handle_remove(context, state, {11}),
              create_failure_response("Failed to save state. This is a bug: disk full"));
    expect_remaining({4, 7});
}

// A removed id may be given to the next task added; no task that stays may wait for that one.
TEST_F(RemoveCleanFixture, TheTasksThatStayNoLongerDependOnRemovedOnes) {
    // Removing 1 strips it from 2's dependencies but keeps 9, which was never a task. Clean then
    // removes the finished 2 but keeps 3, which stashed 4 needs, and 3's dependency on 2 goes with
    // it.
    put_task(1, done(TaskOutcome::Success{}));
    put_task(2, done(TaskOutcome::Success{}), {1, 9});
    put_task(3, done(TaskOutcome::Success{}), {2});
    put_task(4, TaskStatus::Stashed{}, {3});
    ASSERT_EQ(handle_remove(context, state, {1}),
              create_success_response("Tasks removed from list: 1"));
    EXPECT_EQ(task(2).dependencies, (std::vector<TaskId>{9}));

    ASSERT_EQ(handle_clean(context, state, CleanRequest{}),
              create_success_response("All finished tasks have been removed"));
    expect_remaining({3, 4});
    EXPECT_EQ(task(3).dependencies, std::vector<TaskId>{});
    EXPECT_EQ(task(4).dependencies, (std::vector<TaskId>{3}));
}

TEST_F(RemoveCleanFixture, CleanRemovesFinishedTasksByOutcomeAndGroupButKeepsNeededOnes) {
    // Only 4 is unfinished, and it needs the failed 1, so 1 stays in every case. Successful-only
    // removes just the Success outcomes, 0 and 2. The group "other" holds only 2. A group with no
    // tasks still succeeds.
    const struct {
        bool successful_only;
        const char* group;
        const char* answer;
        std::vector<TaskId> remaining;
    } cases[] = {
        {false, nullptr, "All finished tasks have been removed", {1, 4}},
        {true, nullptr, "All successfully finished tasks have been removed", {1, 3, 4, 5, 6}},
        {false,
         "other",
         "All finished tasks have been removed from group 'other'",
         {0, 1, 3, 4, 5, 6}},
        {true,
         "nothing",
         "All successfully finished tasks have been removed from group 'nothing'",
         {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const auto& test_case : cases) {
        // Each case puts all seven tasks back and clears the save count; clean saves once even
        // when it removes nothing.
        put_task(0, done(TaskOutcome::Success{}));
        put_task(1, done(TaskOutcome::Failed{1}));
        put_task(2, done(TaskOutcome::Success{}), {}, "other");
        put_task(3, done(TaskOutcome::Killed{}));
        put_task(4, queued(), {1});
        put_task(5, done(TaskOutcome::DependencyFailed{}), {1});
        put_task(6, done(TaskOutcome::FailedToSpawn{"no shell"}));
        saves = 0;
        CleanRequest request{test_case.successful_only, std::nullopt};
        if (test_case.group != nullptr) {
            request.group = test_case.group;
        }
        EXPECT_EQ(handle_clean(context, state, request), create_success_response(test_case.answer));
        expect_remaining(test_case.remaining);
        EXPECT_EQ(saves, 1);
    }

    // The last case left all seven tasks in place. The failing save reports its error, and the
    // finished tasks are removed regardless.
    failing_saves = true;
    EXPECT_EQ(handle_clean(context, state, CleanRequest{}),
              create_failure_response("Failed to save state. This is a bug: disk full"));
    expect_remaining({1, 4});
}

}  // namespace
}  // namespace vemto::daemon::requests
