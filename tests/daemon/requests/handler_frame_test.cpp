/*
 * Checks the helpers that request handlers share to build answers. They join applied and refused
 * task ids into one response, filter ids through a status predicate, look up a group by its exact
 * name, and encode a status answer from a StateHandle. Each test builds a small vemto_lib task
 * State by hand, then compares whole DaemonResponse values or encoded bytes.
 */
#include "requests/handler_frame.hpp"

#include <gtest/gtest.h>

#include "state/internal_state.hpp"

namespace vemto::daemon::requests {
namespace {

using vemto_lib::message::create_failure_response;
using vemto_lib::message::create_success_response;
using vemto_lib::task::TaskStatus;

// Applied ids follow the message after ": " and refused ids go on a second line. The answer fails
// only when nothing was applied but something was refused, so two empty lists still succeed.
// Repeated ids stay as given, as with 1, 1, 4.
TEST(CreateTaskActionResponse, NamesTheAppliedAndTheLeftOutIds) {
    const struct {
        std::vector<TaskId> applied;
        std::vector<TaskId> left_out;
        DaemonResponse expected;
    } cases[] = {
        {{}, {}, create_success_response("Tasks are paused: ")},
        {{1, 1, 4}, {}, create_success_response("Tasks are paused: 1, 1, 4")},
        {{2},
         {9, 3},
         create_success_response("Tasks are paused: 2\nThe command failed for tasks: 9, 3")},
        {{}, {9}, create_failure_response("The command failed for tasks: 9")},
    };
    for (const auto& test_case : cases) {
        EXPECT_EQ(
            create_task_action_response("Tasks are paused", test_case.applied, test_case.left_out),
            test_case.expected);
    }
}

TEST(FilterTaskActionResponse, LeavesOutUnknownIdsAndTasksThePredicateRefuses) {
    vemto_lib::task::State state = state::new_state().state;
    for (TaskId id : {0, 1, 2}) {
        vemto_lib::task::Task task;
        task.id = id;
        task.group = "default";
        task.status = id == 1 ? TaskStatus(TaskStatus::Queued{vemto_lib::time::DateTime::now()})
                              : TaskStatus(TaskStatus::Stashed{});
        state.tasks.emplace(id, task);
    }
    // Task 1 is queued, 0 is stashed without a time and 7 is unknown. is_queued_task keeps 1 both
    // times it is listed and refuses 0 and 7 in list order. is_stashed_with_enqueue_time refuses
    // every id, so the whole answer becomes a failure.
    const std::vector<TaskId> ids{1, 0, 7, 1};
    EXPECT_EQ(filter_task_action_response(state, ids, is_queued_task, "Enqueued"),
              create_success_response("Enqueued: 1, 1\nThe command failed for tasks: 0, 7"));
    EXPECT_EQ(filter_task_action_response(state, ids, is_stashed_with_enqueue_time, "Enqueued"),
              create_failure_response("The command failed for tasks: 1, 0, 7, 1"));
}

TEST(CheckGroupExists, FindsOnlyTheExactNameAndListsTheGroupsOtherwise) {
    vemto_lib::task::State state = state::new_state().state;
    auto found = check_group_exists(state, "default");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, &state.groups.at("default"));

    // The added group name holds quotes, so the error shows them escaped. The names come in the
    // map's sorted order, "build" before "default", and the lookup of "Default" shows that case
    // matters.
    state.groups.emplace("build \"x\"", vemto_lib::task::Group{});
    auto unknown = check_group_exists(state, "Default");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(),
              create_failure_response("Group Default doesn't exists. Use one of these: "
                                      "[\"build \\\"x\\\"\", \"default\"]"));
}

TEST(EncodeStatusAnswer, IsTheStatusResponseOfTheStateAsItStands) {
    state::InternalState internal = state::new_state();
    vemto_lib::task::Task task;
    task.id = 4;
    task.group = "default";
    task.status = TaskStatus::Stashed{};
    internal.state.tasks.emplace(task.id, task);
    // The expected bytes are taken before the state moves into the handle. The task count checked
    // afterwards shows that encoding leaves the state in place.
    const auto expected = vemto_lib::message::encode_daemon_response(
        DaemonResponse{DaemonResponse::Status{internal.state}});
    StateHandle handle(std::move(internal));
    const auto answer = encode_status_answer(handle);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, expected.value());
    EXPECT_EQ(handle.lock()->state.tasks.size(), 1u);
}

}  // namespace
}  // namespace vemto::daemon::requests
