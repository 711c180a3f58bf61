/*
 * Tests `handle_add` through a fixture that builds requests for group "default" in "/" and unwraps
 * the AddedTask answer. A fresh fixture per test starts with no tasks, so ids begin at 0; `saves`
 * counts state saves, and `failing_saves` makes each save fail with "disk full". The tests cover
 * how ids are chosen, alias expansion, dependency cleanup, stashing, refusals that must leave the
 * state and the save count untouched, running out of ids, a failed save, and a start forced into a
 * paused, full group.
 */
#include "requests/add.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "daemon/requests/request_fixture.hpp"
#include "scheduler/kill.hpp"
#include "scheduler/task_handler.hpp"
#include "vemto_lib/time/date_time.hpp"

namespace vemto::daemon::requests {
namespace {

using vemto_lib::message::AddedTaskResponse;
using vemto_lib::message::create_failure_response;
using vemto_lib::message::NewTaskRequest;
using vemto_lib::task::GroupRunState;
using vemto_lib::task::TaskStatus;
using vemto_lib::time::DateTime;

struct AddFixture : RequestFixture {
    // Worker pools are set up from the state's groups before any add, since one test starts a task
    // at once.
    AddFixture() { scheduler::initialize_worker_pools(*state.lock()); }

    // "true" ends at once and does nothing, so tasks that only need to exist cost nothing if they
    // run.
    static NewTaskRequest request(std::string command = "true") {
        NewTaskRequest request;
        request.command = std::move(command);
        request.path = "/";
        request.group = "default";
        return request;
    }

    DaemonResponse add(NewTaskRequest request) {
        return handle_add(context, state, std::move(request));
    }

    // On any other answer it records a failure with the answer's debug text and returns an empty
    // response, so the test goes on and reports its other checks.
    static AddedTaskResponse added(const DaemonResponse& response) {
        const auto* added = std::get_if<DaemonResponse::AddedTask>(&response.variant);
        EXPECT_NE(added, nullptr) << vemto_lib::message::debug_daemon_response(response);
        return added != nullptr ? added->response : AddedTaskResponse{};
    }
};

TEST_F(AddFixture, StoresTheTaskUnderTheNextIdWithItsAliasAndSortedDependencies) {
    EXPECT_EQ(added(add(request())).task_id, 0u);
    EXPECT_EQ(added(add(request())).task_id, 1u);
    // Task 1 is copied under id 5 straight into the state, without a save, to show that the next
    // id comes from the largest id present and not from the task count.
    const auto copied = task(1);
    state.lock()->state.tasks.emplace(5, copied);

    NewTaskRequest with_dependencies = request("ll /tmp");
    // The duplicate 5 is dropped and the list sorted, giving {0, 5} below.
    with_dependencies.dependencies = {5, 0, 5};
    with_dependencies.priority = -3;
    with_dependencies.label = "listing";
    // The ids present are 0, 1 and 5, so the next is 5 + 1 = 6, not the count 3.
    EXPECT_EQ(added(add(with_dependencies)).task_id, 6u);

    const auto stored = task(6);
    EXPECT_EQ(stored.original_command, "ll /tmp");
    // `command` holds the expanded alias while `original_command` keeps the text as sent.
    EXPECT_EQ(stored.command, "ls -l /tmp");
    EXPECT_EQ(stored.dependencies, (std::vector<TaskId>{0, 5}));
    EXPECT_EQ(stored.priority, -3);
    EXPECT_EQ(stored.label, "listing");
    const auto* queued = std::get_if<TaskStatus::Queued>(&stored.status.variant);
    ASSERT_NE(queued, nullptr);
    EXPECT_EQ(queued->enqueued_at, stored.created_at);
    // One save per add: the direct emplace of task 5 saved nothing.
    EXPECT_EQ(saves, 3);
}

TEST_F(AddFixture, StashesWhenAskedOrWhenAnEnqueueTimeIsGiven) {
    const auto later = DateTime::now();
    const struct {
        bool stashed;
        std::optional<DateTime> enqueue_at;
        bool expect_stashed;
    } cases[] = {{false, std::nullopt, false},
                 {true, std::nullopt, true},
                 {false, later, true},
                 {true, later, true}};
    // Each case adds one task, so case n's task has id n.
    TaskId id = 0;
    for (const auto& test_case : cases) {
        NewTaskRequest new_task = request();
        new_task.stashed = test_case.stashed;
        new_task.enqueue_at = test_case.enqueue_at;
        EXPECT_EQ(added(add(new_task)).enqueue_at, test_case.enqueue_at);
        const auto status = task(id++).status;
        const auto* stashed = std::get_if<TaskStatus::Stashed>(&status.variant);
        ASSERT_EQ(stashed != nullptr, test_case.expect_stashed);
        if (stashed != nullptr) {
            // The stashed status carries the same enqueue time the answer echoes.
            EXPECT_EQ(stashed->enqueue_at, test_case.enqueue_at);
        }
    }
}

TEST_F(AddFixture, RefusesUnknownOrResettingGroupsAndMissingDependenciesWithoutChanges) {
    ASSERT_EQ(added(add(request())).task_id, 0u);
    // `operator[]` creates group "cleanup" in the Reset state, which is why the refusal below
    // lists it next to "default".
    state.lock()->state.groups["cleanup"].status = GroupRunState::Reset;
    NewTaskRequest unknown_group = request();
    // Group names are matched by case: "Default" is refused although "default" exists.
    unknown_group.group = "Default";
    NewTaskRequest resetting = request();
    resetting.group = "cleanup";
    NewTaskRequest missing = request();
    // The refusal lists the missing ids in request order with duplicates kept, 7, 7 and 1, and
    // leaves out 0, which exists; a successful add drops duplicates instead.
    missing.dependencies = {7, 0, 7, 1};

    EXPECT_EQ(add(unknown_group),
              create_failure_response(
                  "Group Default doesn't exists. Use one of these: [\"cleanup\", \"default\"]"));
    EXPECT_EQ(add(resetting),
              create_failure_response("Group cleanup is being reset. Please try again in a bit."));
    EXPECT_EQ(add(missing), create_failure_response(
                                "Unable to setup dependencies : task(s) [7, 7, 1] not found"));
    // Only the task of the first add is stored, and only that add saved.
    EXPECT_EQ(state.lock()->state.tasks.size(), 1u);
    EXPECT_EQ(saves, 1);
}

TEST_F(AddFixture, OnceTheLargestIdIsTakenAddIsRefusedAndNothingChanges) {
    // Task 0 runs a real command, so starting it by mistake would show in the state compared
    // below.
    ASSERT_EQ(added(add(request("sleep 5"))).task_id, 0u);
    const TaskId largest = std::numeric_limits<TaskId>::max();
    const auto copied = task(0);
    state.lock()->state.tasks.emplace(largest, copied);
    // A snapshot of the whole state, so any change at all by a refused add makes the comparison
    // fail.
    const auto before = state.lock()->state;
    // Starting at once must not start the task whose id the next one would wrap around to.
    for (const bool start_immediately : {false, true}) {
        NewTaskRequest new_task = request();
        new_task.start_immediately = start_immediately;
        EXPECT_EQ(add(new_task), create_failure_response("Unable to add task: no task id is left."))
            << start_immediately;
        EXPECT_EQ(state.lock()->state, before) << start_immediately;
    }
    EXPECT_EQ(saves, 1);
}

TEST_F(AddFixture, AFailedSaveIsAnsweredButTheTaskStays) {
    failing_saves = true;
    // The task is stored before the save is tried, so the failure answer does not take it back.
    EXPECT_EQ(add(request()),
              create_failure_response("Failed to save state. This is a bug: disk full"));
    EXPECT_EQ(state.lock()->state.tasks.size(), 1u);
}

TEST_F(AddFixture, StartsAtOnceInAPausedAndFullGroupWhenAsked) {
    {
        // One slot in a paused group: without a forced start, neither task could start.
        auto locked = state.lock();
        locked->state.groups.at("default").status = GroupRunState::Paused;
        locked->state.groups.at("default").parallel_tasks = 1;
    }
    NewTaskRequest first = request("sleep 5");
    first.start_immediately = true;
    NewTaskRequest second = first;
    // The second task also asks to be stashed, yet starting at once wins and it runs.
    second.stashed = true;
    EXPECT_TRUE(added(add(first)).group_is_paused);
    EXPECT_TRUE(added(add(second)).group_is_paused);

    auto locked = state.lock();
    for (TaskId id : {0, 1}) {
        EXPECT_TRUE(
            std::holds_alternative<TaskStatus::Running>(locked->state.tasks.at(id).status.variant))
            << id;
    }
    EXPECT_EQ(locked->state.groups.at("default").status, GroupRunState::Paused);
    // Both `sleep 5` processes are killed so that none outlives the test.
    scheduler::kill_tasks(context.execution, *locked,
                          vemto_lib::message::TaskSelector{vemto_lib::message::TaskSelector::All{}},
                          false, std::nullopt);
}

}  // namespace
}  // namespace vemto::daemon::requests
