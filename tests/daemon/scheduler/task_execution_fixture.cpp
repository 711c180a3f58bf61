/*
 * Implements the scheduler test fixture. Each test gets a temporary directory with a state
 * directory holding task_logs and a work directory where tasks run, plus a context whose save
 * callback counts saves and can be made to fail. Tasks go straight into the state as Queued, and a
 * group is created on first use with one slot. Tests then drive the scheduler with `pass` or
 * `pass_until` and read statuses, outcomes and logs. The destructor kills every task so no process
 * outlives its test.
 */
#include "daemon/scheduler/task_execution_fixture.hpp"

#include <fstream>

#include "scheduler/kill.hpp"
#include "scheduler/task_handler.hpp"

namespace vemto::test {

using vemto_lib::task::GroupRunState;
using vemto_lib::task::TaskStatus;

TaskExecutionTest::TaskExecutionTest() {
    std::filesystem::create_directories(directory.path() / "vemto" / "task_logs");
    std::filesystem::create_directories(directory.path() / "work");
    context.vemto_directory = directory.path() / "vemto";
    context.pid_file = directory.path() / "vemto" / "vemto.pid";
    // Captures `this`; the callback is still called from the destructor's kill_all, while the
    // fixture's members are alive.
    context.save_state = [this](const daemon::state::InternalState&)
        -> std::expected<void, daemon::state::StateFileError> {
        ++saves;
        if (fail_saves) {
            return std::unexpected(daemon::state::StateFileError{"disk full", std::nullopt});
        }
        return {};
    };
    // Sets up worker pools for the groups already in the state; groups added later get their pool
    // in set_group.
    daemon::scheduler::initialize_worker_pools(state);
}

TaskExecutionTest::~TaskExecutionTest() {
    // No task may outlive its test.
    fail_saves = false;
    kill_all();
}

void TaskExecutionTest::add_task(TaskId id, const std::string& command, const std::string& group,
                                 std::int32_t priority, std::vector<TaskId> dependencies,
                                 vemto_lib::task::Environment envs) {
    // A new group is Running with one slot; an existing group keeps its status and limit.
    if (!state.state.groups.contains(group)) {
        set_group(group, GroupRunState::Running, 1);
    }
    auto task =
        vemto_lib::task::create_task(command, directory.path() / "work", std::move(envs), group,
                                     TaskStatus::Queued{vemto_lib::task::DateTime::now()},
                                     std::move(dependencies), priority, std::nullopt);
    // create_task's id is replaced so tests choose ids; insert_or_assign overwrites any task
    // already under that id.
    task.id = id;
    state.state.tasks.insert_or_assign(id, std::move(task));
}

void TaskExecutionTest::set_group(const std::string& name, GroupRunState status,
                                  std::uint64_t parallel_tasks) {
    state.state.groups.insert_or_assign(name, vemto_lib::task::Group{status, parallel_tasks});
    // try_emplace keeps an existing pool, so changing a group's status does not drop its children.
    state.worker_pools.pools.try_emplace(name);
}

void TaskExecutionTest::kill_all() {
    daemon::scheduler::kill_tasks(
        context, state, vemto_lib::message::TaskSelector{vemto_lib::message::TaskSelector::All{}},
        false, std::nullopt);
}

void TaskExecutionTest::pass() {
    daemon::scheduler::run_pass(context, handle);
}

void TaskExecutionTest::pass_until(const std::function<bool()>& condition) {
    // Each try runs a whole pass before checking, so the condition sees the latest pass; on
    // time-out the failed ASSERT returns only from this helper.
    ASSERT_TRUE(eventually([&] {
        pass();
        return condition();
    })) << "condition still false after the time limit";
}

const TaskStatus& TaskExecutionTest::status(TaskId id) const {
    return state.state.tasks.at(id).status;
}

bool TaskExecutionTest::is_running(TaskId id) const {
    return status(id).is<TaskStatus::Running>();
}

bool TaskExecutionTest::is_done(TaskId id) const {
    return status(id).is<TaskStatus::Done>();
}

const vemto_lib::task::TaskOutcome& TaskExecutionTest::outcome(TaskId id) const {
    // std::get throws std::bad_variant_access when the task is not Done.
    return std::get<TaskStatus::Done>(status(id).variant).result;
}

std::string TaskExecutionTest::task_log(TaskId id) const {
    return vemto_test::read_file(context.vemto_directory / "task_logs" /
                                 (std::to_string(id) + ".log"));
}

std::filesystem::path TaskExecutionTest::file(const std::string& name) const {
    return directory.path() / "work" / name;
}

void TaskExecutionTest::release(const std::string& name) const {
    // Creates an empty file of that name in the work directory, which ends a wait_for loop on the
    // same name.
    std::ofstream(file(name)).flush();
}

std::string TaskExecutionTest::wait_for(const std::string& name) {
    // Polls every 10 ms; tasks run in the work directory, so a relative name matches a file made
    // by release.
    return "while [ ! -e " + name + " ]; do sleep 0.01; done";
}

}  // namespace vemto::test
