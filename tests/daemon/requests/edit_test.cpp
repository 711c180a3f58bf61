/*
 * Runs the edit handlers against the shared request fixture. handle_edit_request locks queued or
 * stashed tasks and hands out their editable fields. handle_edited_tasks writes edits back and
 * unlocks those tasks, and handle_edit_restore unlocks tasks without changing them. The tests fix
 * the order of the handed-out tasks, where each handler stops on a bad id, and what stays locked
 * after a failure. The fixture's save counter shows that only written-back edits are saved.
 */
#include "requests/edit.hpp"

#include <gtest/gtest.h>

#include "daemon/requests/request_fixture.hpp"

namespace vemto::daemon::requests {
namespace {

using vemto_lib::message::create_failure_response;
using vemto_lib::message::create_success_response;
using vemto_lib::message::EditableTask;
using vemto_lib::task::TaskStatus;
using vemto_lib::time::DateTime;

using EditFixture = RequestFixture;

// A fixed stash time, so the status restored after the edit can be compared exactly with the one
// put in.
const DateTime tomorrow = DateTime::from_unix(2'000'000'000, 0, 0);

bool is_locked(const Task& task) {
    return task.status.is<TaskStatus::Locked>();
}

TEST_F(EditFixture, ACycleHandsOutTheFieldsWritesTheEditBackAndRestoresTheRest) {
    put_task(0, queued());
    put_task(1, TaskStatus::Stashed{tomorrow});
    state.lock()->state.tasks.at(0).label = "old";

    // Tasks come back in the requested order, 1 before 0, each with its own label and priority,
    // and both become Locked.
    const DaemonResponse edit = handle_edit_request(state, {1, 0});
    const auto* handed_out = std::get_if<DaemonResponse::Edit>(&edit.variant);
    ASSERT_NE(handed_out, nullptr) << vemto_lib::message::debug_daemon_response(edit);
    ASSERT_EQ(handed_out->tasks.size(), 2u);
    EXPECT_EQ(handed_out->tasks[0], (EditableTask{1, "echo 1", "/", std::nullopt, 0}));
    EXPECT_EQ(handed_out->tasks[1], (EditableTask{0, "echo 0", "/", "old", 0}));
    EXPECT_TRUE(is_locked(task(0)));
    EXPECT_TRUE(is_locked(task(1)));

    EXPECT_EQ(
        handle_edited_tasks(context, state, {EditableTask{0, "ll /tmp", "/tmp", std::nullopt, 7}}),
        create_success_response("All tasks have been updated"));
    const Task edited = task(0);
    EXPECT_EQ(edited.original_command, "ll /tmp");
    // The command is rebuilt from the new original_command, so "ll /tmp" is stored as "ls -l /tmp"
    // while original_command keeps what was sent.
    EXPECT_EQ(edited.command, "ls -l /tmp");
    EXPECT_EQ(edited.path, "/tmp");
    EXPECT_EQ(edited.label, std::nullopt);
    EXPECT_EQ(edited.priority, 7);
    // Writing an edit back unlocks the task into the status it had before it was locked.
    EXPECT_EQ(edited.status, queued());
    EXPECT_EQ(saves, 1);

    // Restoring task 1 brings back its stash time and leaves its command alone, and the save count
    // stays at 1, so a restore does not save.
    EXPECT_EQ(handle_edit_restore(state, {1}),
              create_success_response(
                  "The requested task ids have been restored their previous state: [1]"));
    EXPECT_EQ(task(1).status, TaskStatus(TaskStatus::Stashed{tomorrow}));
    EXPECT_EQ(task(1).original_command, "echo 1");
    EXPECT_EQ(saves, 1);
}

TEST_F(EditFixture, EditRequestStopsAtTheFirstTaskItCannotLockAndKeepsTheEarlierLocks) {
    put_task(2, queued());
    put_task(3, queued());
    put_task(9, running());
    // The cases share one state. Case one locks 2 and stops at running task 9, so 3 stays free.
    // Case two finds 2 already locked, and case three locks 3 before failing on the missing 5.
    const struct {
        std::vector<TaskId> ids;
        const char* answer;
    } cases[] = {
        {{2, 9, 3}, "You can only edit a queued/stashed task"},
        {{2}, "You can only edit a queued/stashed task"},  // already locked by the first case
        {{3, 5}, "No task with this id."},
    };
    for (const auto& test_case : cases) {
        EXPECT_EQ(handle_edit_request(state, test_case.ids),
                  create_failure_response(test_case.answer));
    }
    // Locks taken before a failure are kept, and the refused running task keeps its status.
    EXPECT_TRUE(is_locked(task(2)));
    EXPECT_TRUE(is_locked(task(3)));
    EXPECT_EQ(task(9).status, running());
    EXPECT_EQ(handle_edit_request(state, {}), DaemonResponse{DaemonResponse::Edit{}});
}

TEST_F(EditFixture, EditRestoreUnlocksWhatItCanAndNamesEveryOtherId) {
    put_task(0, queued());
    put_task(1, queued());
    ASSERT_TRUE(
        std::holds_alternative<DaemonResponse::Edit>(handle_edit_request(state, {0}).variant));

    // Task 0 is unlocked even though the ids around it fail, and each failure gets its own line in
    // request order.
    EXPECT_EQ(handle_edit_restore(state, {7, 0, 1}),
              create_failure_response("Some tasks couldn't be unlocked:\n"
                                      "No task with id 7! Cannot be unlocked.\n"
                                      "Task 1 isn't locked! Cannot be unlocked"));
    EXPECT_EQ(task(0).status, queued());
    EXPECT_EQ(handle_edit_restore(state, {}),
              create_success_response(
                  "The requested task ids have been restored their previous state: []"));
    // Neither the failed restore nor the empty one saves.
    EXPECT_EQ(saves, 0);
}

TEST_F(EditFixture, EditedTasksStopsAtTheFirstProblemKeepingTheEditsBeforeIt) {
    const auto edit_of = [](TaskId id) { return EditableTask{id, "edited", "/", "new", 1}; };
    // Task 1 is never locked, and all five tasks are put back as queued before each case. The edit
    // before the problem is applied, unlocked and saved, while the task after it stays locked and
    // unedited. One save per case shows that each edit is saved before the next is tried, so the
    // failing save after task 3 stops before task 4.
    const struct {
        std::vector<TaskId> ids;
        bool failing_save;
        const char* answer;
        TaskId untouched;
    } cases[] = {
        {{0, 1, 2}, false, "Task 1 is no longer locked.", 2},
        {{2, 5, 3}, false, "Task to edit has gone away: 5", 3},
        {{3, 4}, true, "Failed to save state. This is a bug: disk full", 4},
    };
    for (const auto& test_case : cases) {
        for (TaskId id = 0; id < 5; ++id) {
            put_task(id, queued());
        }
        ASSERT_TRUE(std::holds_alternative<DaemonResponse::Edit>(
            handle_edit_request(state, {0, 2, 3, 4}).variant));
        // Reset after the locking request so that only the saves made for the edits are counted.
        saves = 0;
        failing_saves = test_case.failing_save;
        std::vector<EditableTask> edits;
        for (TaskId id : test_case.ids) {
            edits.push_back(edit_of(id));
        }
        EXPECT_EQ(handle_edited_tasks(context, state, edits),
                  create_failure_response(test_case.answer));
        const TaskId first = test_case.ids.front();
        EXPECT_EQ(task(first).original_command, "edited");
        EXPECT_EQ(task(first).status, queued());
        EXPECT_EQ(task(test_case.untouched).original_command,
                  "echo " + std::to_string(test_case.untouched));
        EXPECT_TRUE(is_locked(task(test_case.untouched)));
        EXPECT_EQ(saves, 1);
    }
    saves = 0;
    failing_saves = false;
    // With nothing to write back there is nothing to save.
    EXPECT_EQ(handle_edited_tasks(context, state, {}),
              create_success_response("All tasks have been updated"));
    EXPECT_EQ(saves, 0);
}

}  // namespace
}  // namespace vemto::daemon::requests
