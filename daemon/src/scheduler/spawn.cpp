/*
 * Chooses which queued task starts next and starts its process. `start_next_task` gathers the
 * queued tasks that may start, orders them by priority and then id, and hands the first to
 * `spawn_task_process`. That function checks the task's status, any pending shutdown and the free
 * descriptors. It then opens the log files, builds the command from the shell template and the
 * environments, starts the process and records it in the group's worker pool as Running. A lack of
 * descriptors leaves the task unchanged and returns false. A failure to build or start the command
 * marks the task Done with FailedToSpawn, while a failure to create the log files is fatal.
 */
#include "scheduler/spawn.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "errors/fatal_error.hpp"
#include "platform/descriptors.hpp"
#include "platform/task_process.hpp"
#include "scheduler/callbacks.hpp"
#include "scheduler/descriptor_budget.hpp"
#include "scheduler/shell_command.hpp"
#include "vemto_lib/error/io_error.hpp"
#include "vemto_lib/format/debug.hpp"
#include "vemto_lib/logging/logger.hpp"
#include "vemto_lib/task_log/task_log.hpp"

namespace vemto::daemon::scheduler {

namespace {

using vemto_lib::error::IoError;
using vemto_lib::format::debug_text;
using vemto_lib::task::DateTime;
using vemto_lib::task::GroupRunState;
using vemto_lib::task::TaskOutcome;
using vemto_lib::task::TaskStatus;

constexpr std::string_view log_target = "vemto::daemon::process_handler::spawn";

vemto_lib::logging::Logger logger() {
    return vemto_lib::logging::logger_for(log_target);
}

// Dependency ids missing from the task map are skipped, so a removed dependency does not block.
// Every other dependency must be Done with Success; one that is Queued, Running or Done with any
// other outcome blocks the task.
bool dependencies_succeeded(const InternalState& state, const Task& task) {
    for (const TaskId dependency : task.dependencies) {
        const auto found = state.state.tasks.find(dependency);
        if (found == state.state.tasks.end()) {
            continue;
        }
        const auto* done = std::get_if<TaskStatus::Done>(&found->second.status.variant);
        if (done == nullptr || !done->result.is<TaskOutcome::Success>()) {
            return false;
        }
    }
    return true;
}

// The enqueue time a started task keeps; none for a status that cannot start. A task locked for
// editing belongs to the client that edits it until it comes back.
std::optional<DateTime> enqueue_time_for_start(const TaskStatus& status) {
    // A queued task keeps its original enqueue time; a stashed one is stamped with the moment it
    // is started directly.
    if (const auto* queued = std::get_if<TaskStatus::Queued>(&status.variant)) {
        return queued->enqueued_at;
    }
    if (status.is<TaskStatus::Stashed>()) {
        return DateTime::now();
    }
    return std::nullopt;
}

// The start goes ahead even when the check fails; "Ok(false)" means the path is absent, and
// "Err(...)" means the check itself failed.
void warn_when_directory_is_missing(const std::filesystem::path& path) {
    std::error_code error;
    const bool exists = std::filesystem::exists(path, error);
    if (exists && !error) {
        return;
    }
    const std::string answer =
        error ? fmt::format("Err({})", debug_text(IoError::from_error_code(error))) : "Ok(false)";
    logger()->warn(
        "Starting a command with a working directory that doesn't seem to exist help={} path={} "
        "err={}",
        debug_text(std::string("Specify the --working-directory to `vemto add` or similar if "
                               "connecting over TCP/TLS to a remote machine")),
        debug_text(path), answer);
}

// The debug text of a command about to start. Environment values stay out of it: operators
// keep credentials there.
std::string command_debug_text(const platform::SpawnRequest& request,
                               const std::map<std::string, std::string>& environment) {
    vemto_lib::format::DebugWriter writer;
    writer.begin_record("Command");
    writer.field("program", request.program);
    writer.field("args", request.arguments);
    writer.field("cwd", request.working_directory);
    writer.field("env", variable_names(environment));
    writer.end_record();
    return writer.take();
}

struct PreparedStart {
    platform::SpawnRequest request;
    std::map<std::string, std::string> environment;
};

// `envs` already carries VEMTO_GROUP and VEMTO_WORKER_ID, so these override any daemon variable of
// the same name. For example, daemon FOO=1 and task FOO=2 give FOO=2. The entries become
// NAME=value strings in name order, since `std::map` is sorted.
std::expected<PreparedStart, std::string> prepare_start(const ExecutionContext& context,
                                                        const Task& task,
                                                        const vemto_lib::task::Environment& envs) {
    auto prepared =
        scheduler::prepare_command(context.shell_command, context.env_vars, task.command);
    if (!prepared) {
        return std::unexpected(prepared.error());
    }
    PreparedStart start;
    start.request.program = std::move(prepared->program);
    start.request.arguments = std::move(prepared->arguments);
    start.request.working_directory = task.path;
    // The task's own variables win over the daemon's; nothing else of the daemon's own
    // environment reaches the task.
    start.environment = std::move(prepared->environment);
    for (const auto& [name, value] : envs) {
        start.environment.insert_or_assign(name, value);
    }
    for (const auto& [name, value] : start.environment) {
        start.request.environment.push_back(name + "=" + value);
    }
    return start;
}

// A log that cannot be opened is passed over in silence.
void write_spawn_error_to_log(TaskId task_id, const std::filesystem::path& vemto_directory,
                              std::string_view reason) {
    auto log = vemto_lib::task_log::open_task_log_for_write(task_id, vemto_directory);
    if (!log) {
        return;
    }
    const std::string text =
        fmt::format("Vemto error, failed to spawn task. Check your command.\n{}", reason);
    if (auto written = vemto_lib::platform::write_all(log->get(), text); !written) {
        logger()->error("Failed to write spawn error to task log: {}",
                        IoError::from_error_code(written.error()).display_text());
    }
}

// The task is marked Done with both its start and end times at about now. Callbacks get a copy of
// the task. The group is read from the map again afterwards, and pausing follows the context's
// failure settings.
void record_spawn_failure(const ExecutionContext& context, InternalState& state, TaskId task_id,
                          const DateTime& enqueued_at, std::string_view error_text,
                          const std::string& command_text) {
    const std::string reason =
        fmt::format("Failed to spawn child {} with err: {}", task_id, error_text);
    logger()->error("Failed to spawn child {} err={}", task_id, error_text);
    logger()->trace("Command that failed command={}", command_text);
    write_spawn_error_to_log(task_id, context.vemto_directory, reason);
    const DateTime start = DateTime::now();
    state.set_task_status(task_id, TaskStatus::Done{enqueued_at, start, DateTime::now(),
                                                    TaskOutcome::FailedToSpawn{reason}});
    scheduler::spawn_callback(context, state, Task(state.state.tasks.at(task_id)));
    const std::string group = state.state.tasks.at(task_id).group;
    state.pause_groups_on_failure(context.pause_group_on_failure, context.pause_all_on_failure,
                                  group);
}

// Why a start must wait for descriptors; nothing when enough are free.
std::optional<std::string> descriptor_shortage() {
    const auto use = platform::descriptor_use();
    // Without a count, the start goes ahead: a shortage it meets is handled the same way.
    return use ? task_start_shortage(*use) : std::nullopt;
}

// The flag is cleared by the next successful start, so a run of refused starts logs a single
// warning.
void log_descriptor_shortage(InternalState& state, TaskId task_id, std::string_view why) {
    if (state.descriptor_shortage_logged) {
        return;
    }
    state.descriptor_shortage_logged = true;
    logger()->warn(
        "Too few file descriptors free to start task {} ({}): queued tasks wait until running "
        "tasks end",
        task_id, why);
}

// Only an error whose source carries an OS code can count as a shortage; every other log-file
// error is treated as fatal.
bool is_descriptor_shortage(const vemto_lib::error::LibraryError& error) {
    const IoError* source = vemto_lib::error::library_error_source(error);
    return source != nullptr && source->os_code() &&
           platform::is_descriptor_shortage(
               std::error_code(*source->os_code(), std::system_category()));
}

}  // namespace

// A `parallel_tasks` of 0 means no limit, so the pool is not consulted. With a limit of 2 and two
// children in the pool, the task may not start.
bool is_startable(const InternalState& state, const Task& task) {
    if (!task.status.is<TaskStatus::Queued>()) {
        return false;
    }
    const auto group = state.state.groups.find(task.group);
    if (group == state.state.groups.end()) {
        logger()->error("Got task with unknown group {}. Please report this!", task.group);
        return false;
    }
    if (group->second.status != GroupRunState::Running) {
        return false;
    }
    if (group->second.parallel_tasks != 0) {
        const auto pool = state.worker_pools.pools.find(task.group);
        if (pool == state.worker_pools.pools.end()) {
            logger()->error(
                "Got valid group {}, but no worker pool has been initialized. This is a bug!",
                task.group);
            return false;
        }
        if (pool->second.size() >= group->second.parallel_tasks) {
            return false;
        }
    }
    return dependencies_succeeded(state, task);
}

// For example, id 1 with priority 0 and ids 2 and 3 with priority 5 give the order 2, 3, 1.
void sort_by_priority_then_id(std::vector<const Task*>& tasks) {
    std::ranges::stable_sort(tasks, [](const Task* left, const Task* right) {
        if (left->priority != right->priority) {
            return left->priority > right->priority;
        }
        return left->id < right->id;
    });
}

// Starts at most one task per call; the caller calls again, saving in between.
NextStart start_next_task(const ExecutionContext& context, InternalState& state) {
    // A task started once a shutdown is pending would be killed by nobody and hold it up.
    if (state.shutdown) {
        return NextStart::none;
    }
    std::vector<const Task*> candidates;
    for (const auto& [id, task] : state.state.tasks) {
        if (is_startable(state, task)) {
            candidates.push_back(&task);
        }
    }
    if (candidates.empty()) {
        return NextStart::none;
    }
    sort_by_priority_then_id(candidates);
    // A queued task that may start is left unchanged only for lack of descriptors.
    return spawn_task_process(context, state, candidates.front()->id)
               ? NextStart::started
               : NextStart::waits_for_descriptors;
}

bool spawn_task_process(const ExecutionContext& context, InternalState& state, TaskId task_id) {
    const auto found = state.state.tasks.find(task_id);
    if (found == state.state.tasks.end()) {
        logger()->warn("Tried to start non-existing task: {}", task_id);
        return false;
    }
    const Task& task = found->second;
    // Status and shutdown are checked before descriptors, so only a task that could otherwise
    // start is reported as waiting for descriptors.
    const auto enqueued_at = enqueue_time_for_start(task.status);
    if (!enqueued_at) {
        logger()->warn("Tried to start task with status: {}", task.status);
        return false;
    }
    if (state.shutdown) {
        logger()->warn("Tried to start task {} while the daemon shuts down", task_id);
        return false;
    }
    if (const auto shortage = descriptor_shortage()) {
        log_descriptor_shortage(state, task_id, *shortage);
        return false;
    }
    // The log files are opened before the process starts. A shortage here returns false and leaves
    // the task Queued or Stashed.
    auto log_handles = context.create_log_handles(task_id, context.vemto_directory);
    if (!log_handles && is_descriptor_shortage(log_handles.error())) {
        log_descriptor_shortage(state, task_id,
                                vemto_lib::error::display_text(log_handles.error()));
        return false;
    }
    if (!log_handles) {
        errors::fatal_error(
            fmt::format("Failed to create child log files: {}",
                        vemto_lib::error::debug_library_error(log_handles.error())));
    }

    vemto_lib::task::Environment envs = task.envs;
    const std::string group = task.group;
    // The worker id is taken before the start and is stored with the child only after the process
    // is running.
    const auto worker_id = state.worker_pools.next_worker_id(group);
    envs.insert_or_assign("VEMTO_GROUP", group);
    envs.insert_or_assign("VEMTO_WORKER_ID", std::to_string(worker_id));

    // A command that cannot be rendered is recorded as a spawn failure. Returning true makes the
    // caller save the Done status.
    auto start = prepare_start(context, task, envs);
    if (!start) {
        record_spawn_failure(context, state, task_id, *enqueued_at, start.error(),
                             debug_text(task.command));
        return true;
    }
    warn_when_directory_is_missing(task.path);
    start->request.stdout_fd = log_handles->stdout_handle.get();
    start->request.stderr_fd = log_handles->stderr_handle.get();
    auto child = platform::start_task_process(start->request);
    // A shortage met while starting the process also leaves the task unchanged, as in the earlier
    // checks.
    if (!child && platform::is_descriptor_shortage(child.error())) {
        log_descriptor_shortage(state, task_id,
                                IoError::from_error_code(child.error()).display_text());
        return false;
    }
    if (!child) {
        record_spawn_failure(context, state, task_id, *enqueued_at,
                             debug_text(IoError::from_error_code(child.error())),
                             command_debug_text(start->request, start->environment));
        return true;
    }
    state.worker_pools.insert_child(group, worker_id, task_id, std::move(*child));
    state.descriptor_shortage_logged = false;
    Task& started = state.state.tasks.at(task_id);
    // Running keeps the enqueue time chosen above. The stored environment includes the two VEMTO_
    // variables the process received.
    started.status = TaskStatus::Running{*enqueued_at, DateTime::now()};
    started.envs = std::move(envs);
    logger()->info("Started task: {}", started.command);
    return true;
}

}  // namespace vemto::daemon::scheduler
