#pragma once

// Drives task execution in-process with real child processes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scheduler/execution_context.hpp"
#include "state/internal_state.hpp"
#include "state/state_handle.hpp"
#include "support/process_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace vemto::test {

class TaskExecutionTest : public testing::Test {
  protected:
    using TaskId = daemon::state::TaskId;

    TaskExecutionTest();
    ~TaskExecutionTest() override;

    // A queued task with the given id, in a group that is created when missing.
    void add_task(TaskId id, const std::string& command, const std::string& group = "default",
                  std::int32_t priority = 0, std::vector<TaskId> dependencies = {},
                  vemto_lib::task::Environment envs = {});

    void set_group(const std::string& name, vemto_lib::task::GroupRunState status,
                   std::uint64_t parallel_tasks);

    void pass();
    // Kills every pooled task the way a shutdown does.
    void kill_all();
    // Runs passes until the condition holds; fails the test after a generous time limit.
    void pass_until(const std::function<bool()>& condition);

    const vemto_lib::task::TaskStatus& status(TaskId id) const;
    bool is_running(TaskId id) const;
    bool is_done(TaskId id) const;
    // The outcome of a Done task.
    const vemto_lib::task::TaskOutcome& outcome(TaskId id) const;
    std::string task_log(TaskId id) const;
    // A file in the tasks' working directory.
    std::filesystem::path file(const std::string& name) const;
    // Lets a task waiting on `wait_for(name)` go on.
    void release(const std::string& name) const;
    static std::string wait_for(const std::string& name);

    vemto_test::TempDir directory;
    daemon::scheduler::ExecutionContext context;
    daemon::state::StateHandle handle{daemon::state::new_state()};
    // The state behind the handle: the test's own thread is the only other one that uses it.
    daemon::state::InternalState& state = *handle.lock();
    int saves = 0;
    bool fail_saves = false;
};

}  // namespace vemto::test
