/*
 * Builds a handler context for request tests. The constructor points the configuration at a
 * temporary directory holding an aliases file and an empty task log directory. It also replaces
 * the save callback with one that counts calls in `saves` and fails while `failing_saves` is set.
 * Tests seed tasks with `put_task`, using the static helpers for fixed Queued, Running or Done
 * statuses, and read them back through `task` and `task_ids`. `RequestFixture` joins this context
 * with a gtest test, so tests reach these members directly.
 */
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "requests/handler_context.hpp"
#include "requests/handler_frame.hpp"
#include "state/state_handle.hpp"
#include "support/temp_dir.hpp"
#include "vemto_lib/message/response.hpp"
#include "vemto_lib/time/date_time.hpp"

namespace vemto::daemon::requests {

// A handler context whose state saves are counted (and can be made to fail), with an aliases
// file and a task log directory in a temporary directory, and tasks placed straight into the
// state.
struct RequestContext {
    RequestContext() : state(state::new_state()) {
        context.configuration.shared.vemto_directory = directory.path();
        context.configuration.shared.alias_file = directory / "vemto_aliases.yml";
        vemto_test::write_file(directory / "vemto_aliases.yml", "ll: ls -l\n");
        std::filesystem::create_directories(directory / "task_logs");
        context.execution.vemto_directory = directory.path();
        // The lambda captures `this`, so a copy of this object would still count saves on the
        // original.
        context.execution.save_state =
            [this](const state::InternalState&) -> std::expected<void, state::StateFileError> {
            ++saves;
            if (failing_saves) {
                return std::unexpected(state::StateFileError{"disk full", std::nullopt});
            }
            return {};
        };
    }

    // Timestamps are fixed at unix second 100 (and 200 for the running start), so two calls give
    // equal statuses.
    static vemto_lib::task::TaskStatus queued() {
        return vemto_lib::task::TaskStatus::Queued{vemto_lib::time::DateTime::from_unix(100, 0, 0)};
    }
    static vemto_lib::task::TaskStatus running() {
        return vemto_lib::task::TaskStatus::Running{
            vemto_lib::time::DateTime::from_unix(100, 0, 0),
            vemto_lib::time::DateTime::from_unix(200, 0, 0)};
    }
    // All three times of the Done status are the same instant, so two calls differ only in the
    // outcome passed in.
    static vemto_lib::task::TaskStatus done(vemto_lib::task::TaskOutcome result) {
        const auto at = vemto_lib::time::DateTime::from_unix(100, 0, 0);
        return vemto_lib::task::TaskStatus::Done{at, at, at, std::move(result)};
    }

    // Places a task under `id` in `group`, with a log file of its own.
    void put_task(TaskId id, vemto_lib::task::TaskStatus status,
                  std::vector<TaskId> dependencies = {}, std::string group = "default") {
        vemto_lib::task::Task task;
        task.id = id;
        // Command and original command are the same text, e.g. id 3 gives "echo 3".
        task.original_command = task.command = "echo " + std::to_string(id);
        task.path = "/";
        task.group = std::move(group);
        task.dependencies = std::move(dependencies);
        task.status = std::move(status);
        // insert_or_assign replaces any task already under `id`; the state lock is held only for
        // this statement.
        state.lock()->state.tasks.insert_or_assign(id, std::move(task));
        vemto_test::write_file(log_file(id), "output\n");
    }

    std::filesystem::path log_file(TaskId id) const {
        return directory / "task_logs" / (std::to_string(id) + ".log");
    }

    // `at` throws std::out_of_range for an unknown id; the task is returned by value, so the lock
    // is released before the caller uses it.
    Task task(TaskId id) const { return state.lock()->state.tasks.at(id); }
    std::vector<TaskId> task_ids() const {
        std::vector<TaskId> ids;
        for (const auto& [id, task] : state.lock()->state.tasks) {
            ids.push_back(id);
        }
        return ids;
    }

    vemto_test::TempDir directory;
    HandlerContext context;
    StateHandle state;
    int saves = 0;
    bool failing_saves = false;
};

struct RequestFixture : ::testing::Test, RequestContext {};

}  // namespace vemto::daemon::requests
