/*
 * Builds and starts the callback process for a finished task, then reaps those processes later.
 * Parameters are collected from the task, its group and its log, each shell-quoted, and the
 * configured template is rendered with them. The result is prepared with the configured shell and
 * started with the daemon's environment, overlaid by the configured variables. Each started
 * process is kept in the state's callback list until reap_callbacks sees it end. Any failure along
 * the way is logged and leaves the task untouched.
 */
#include "scheduler/callbacks.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/callback_process.hpp"
#include "scheduler/shell_command.hpp"
#include "templating/template.hpp"
#include "vemto_lib/error/io_error.hpp"
#include "vemto_lib/logging/logger.hpp"
#include "vemto_lib/task_log/task_log.hpp"
#include "vemto_lib/text/utf8.hpp"

namespace vemto::daemon::scheduler {

namespace {

using templating::TemplateObject;
using templating::TemplateValue;
using vemto_lib::error::IoError;
using vemto_lib::task::TaskOutcome;
using vemto_lib::task::TaskStatus;

constexpr std::string_view log_target = "vemto::daemon::callbacks";

vemto_lib::logging::Logger logger() {
    return vemto_lib::logging::logger_for(log_target);
}

bool is_plain_word_character(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    // Beside letters and digits, only these punctuation characters stay unquoted; any other
    // character forces single quotes.
    return std::string_view("_./:@%+=,-").find(c) != std::string_view::npos;
}

// An unknown group counts 0. Otherwise the tasks in the group whose status is Stashed are counted;
// count_if's signed result is cast to size_t.
std::size_t stashed_count(const InternalState& state, const std::string& group) {
    if (!state.state.groups.contains(group)) {
        return 0;
    }
    return static_cast<std::size_t>(
        std::ranges::count_if(state.state.tasks, [&](const auto& entry) {
            return entry.second.group == group &&
                   entry.second.status.template is<TaskStatus::Stashed>();
        }));
}

struct StatusTimes {
    std::string start;
    std::string end;
};

// Only Running, Paused and Done carry a start time, and only Done has an end; both are written as
// Unix seconds. Any other status gives two empty strings.
StatusTimes status_times(const TaskStatus& status) {
    if (const auto* running = std::get_if<TaskStatus::Running>(&status.variant)) {
        return {std::to_string(running->start.unix_seconds()), ""};
    }
    if (const auto* paused = std::get_if<TaskStatus::Paused>(&status.variant)) {
        return {std::to_string(paused->start.unix_seconds()), ""};
    }
    if (const auto* done = std::get_if<TaskStatus::Done>(&status.variant)) {
        return {std::to_string(done->start.unix_seconds()),
                std::to_string(done->end.unix_seconds())};
    }
    return {};
}

std::string result_text(const TaskStatus& status) {
    const auto* done = std::get_if<TaskStatus::Done>(&status.variant);
    return done == nullptr ? "None"
                           : std::string(vemto_lib::task::format_task_outcome(done->result));
}

// Success gives "0" and Failed gives its exit code; every other outcome, and any status other than
// Done, gives "None".
std::string exit_code_text(const TaskStatus& status) {
    const auto* done = std::get_if<TaskStatus::Done>(&status.variant);
    if (done == nullptr) {
        return "None";
    }
    if (done->result.is<TaskOutcome::Success>()) {
        return "0";
    }
    if (const auto* failed = std::get_if<TaskOutcome::Failed>(&done->result.variant)) {
        return std::to_string(failed->exit_code);
    }
    return "None";
}

// A log that cannot be opened gives an empty output.
std::string last_output_lines(const ExecutionContext& context, const Task& task) {
    // At most callback_log_lines lines are read from the end of the log.
    auto log = vemto_lib::task_log::open_task_log_for_read(task.id, context.vemto_directory);
    if (!log) {
        return "";
    }
    return vemto_lib::task_log::read_last_log_lines(
        log->get(), static_cast<std::size_t>(context.callback_log_lines));
}

// The daemon's own environment with `env_vars` set over it.
std::vector<std::string> callback_environment(const std::map<std::string, std::string>& env_vars) {
    std::vector<std::string> environment;
    for (auto& entry : platform::current_environment()) {
        // The name is everything before the first '='. For "PATH=/bin" it is "PATH"; an entry with
        // no '=' is taken whole as the name.
        const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
        // An inherited variable that env_vars also sets is dropped here and added back below with
        // the configured value, so it appears only once.
        if (!env_vars.contains(std::string(name))) {
            environment.push_back(std::move(entry));
        }
    }
    for (const auto& [name, value] : env_vars) {
        environment.push_back(name + "=" + value);
    }
    return environment;
}

}  // namespace

std::string shell_quote(std::string_view value) {
    if (std::ranges::all_of(value, is_plain_word_character)) {
        return std::string(value);
    }
    std::string quoted = "'";
    for (const char c : value) {
        // A single quote cannot appear inside single quotes, so the quoting is closed, an escaped
        // quote is added, and the quoting is reopened: it's becomes 'it'\''s'.
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

TemplateValue callback_parameters(const ExecutionContext& context, const InternalState& state,
                                  const Task& task) {
    const auto times = status_times(task.status);
    // queued_count is the size of the waiting list that group_waiting_task_ids gives for the
    // task's group.
    const auto waiting = state::group_waiting_task_ids(state.state, task.group).waiting.size();
    const std::pair<std::string, std::string> values[] = {
        {"id", std::to_string(task.id)},
        {"command", task.command},
        {"path", vemto_lib::text::utf8_lossy(task.path.string())},
        {"group", task.group},
        {"queued_count", std::to_string(waiting)},
        {"stashed_count", std::to_string(stashed_count(state, task.group))},
        {"result", result_text(task.status)},
        {"start", times.start},
        {"end", times.end},
        {"output", last_output_lines(context, task)},
        {"output_path",
         vemto_lib::text::utf8_lossy(
             vemto_lib::task_log::task_log_path(task.id, context.vemto_directory).string())},
        {"exit_code", exit_code_text(task.status)},
    };
    TemplateObject parameters;
    for (const auto& [name, value] : values) {
        // Every value goes through shell_quote, including numbers and "None", so the template can
        // place any of them directly in a command.
        parameters.emplace_back(name, TemplateValue(shell_quote(value)));
    }
    return parameters;
}

void spawn_callback(const ExecutionContext& context, InternalState& state, const Task& task) {
    // With no callback configured, nothing is rendered or started.
    if (!context.callback) {
        return;
    }
    auto command =
        templating::render_template(*context.callback, callback_parameters(context, state, task));
    if (!command) {
        logger()->error("Failed to create callback command from template with error: {}",
                        command.error().message);
        return;
    }
    auto prepared = scheduler::prepare_command(context.shell_command, context.env_vars, *command);
    if (!prepared) {
        logger()->error("Failed to create callback command from template with error: {}",
                        prepared.error());
        return;
    }
    platform::SpawnRequest request;
    request.program = std::move(prepared->program);
    request.arguments = std::move(prepared->arguments);
    // The prepared environment is laid over the daemon's own environment, not used alone.
    request.environment = callback_environment(prepared->environment);
    auto process = platform::start_callback_process(request);
    if (!process) {
        logger()->error("Failed to spawn callback with error: {}",
                        IoError::from_error_code(process.error()).display_text());
        return;
    }
    logger()->debug("Spawned callback for task {}", task.id);
    // The process is kept so that reap_callbacks can poll it later.
    state.callback_processes.push_back(std::move(*process));
}

void reap_callbacks(InternalState& state) {
    std::erase_if(state.callback_processes, [](const auto& process) {
        // try_wait has three outcomes. An error is logged and the process is forgotten; an empty
        // result means the process is still running, so it is kept; an exit code is logged and the
        // process is forgotten.
        auto ended = process->try_wait();
        if (!ended) {
            logger()->error("Callback failed with error {}",
                            IoError::from_error_code(ended.error()).display_text());
            return true;
        }
        if (!ended->has_value()) {
            return false;
        }
        logger()->info("Callback finished with exit code Some({})", **ended);
        return true;
    });
}

}  // namespace vemto::daemon::scheduler
