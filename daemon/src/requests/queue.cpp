#include "requests/queue.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <exception>
#include <map>
#include <optional>
#include <vector>

#include "vemto_lib/logging/logger.hpp"
#include "vemto_lib/task_log/task_log.hpp"

namespace vemto::daemon::requests {
namespace {

using vemto_lib::message::create_failure_response;
using vemto_lib::message::create_success_response;
using vemto_lib::message::TaskSelector;
using vemto_lib::task::TaskStatus;
using vemto_lib::time::DateTime;

constexpr std::string_view log_target = "vemto::daemon::network::message_handler";

// Room for any sensible time text; a format that writes more is taken for a mistake.
constexpr std::size_t time_text_capacity = 1024;

// The C library's strftime, so the extensions users write for the client too (`%-H`, `%k`, `%P`,
// `%s`) work. Nothing when the text does not fit: strftime then writes nothing, which is
// indistinguishable from a format that cannot be written.
std::optional<std::string> strftime_text(const std::string& format, const std::tm& time) {
    if (format.empty()) {
        return std::string();
    }
    std::string text(time_text_capacity, '\0');
    const std::size_t written = std::strftime(text.data(), text.size(), format.c_str(), &time);
    if (written == 0) {
        return std::nullopt;
    }
    text.resize(written);
    return text;
}

using StatusTest = bool (*)(const TaskStatus&);

bool is_queued_or_locked(const TaskStatus& status) {
    return status.is<TaskStatus::Queued>() || status.is<TaskStatus::Locked>();
}

bool is_stashed_or_locked(const TaskStatus& status) {
    return status.is<TaskStatus::Stashed>() || status.is<TaskStatus::Locked>();
}

// The tasks a Stash or Enqueue selector names whose status qualifies, in ascending id order.
// A group name is matched against the tasks only, so an unknown group selects nothing.
std::vector<TaskId> select_tasks(const vemto_lib::task::State& state, const TaskSelector& selector,
                                 StatusTest qualifies) {
    std::vector<TaskId> selected;
    for (const auto& [id, task] : state.tasks) {
        const bool named = std::visit(
            [&task](const auto& choice) {
                using Choice = std::decay_t<decltype(choice)>;
                if constexpr (std::is_same_v<Choice, TaskSelector::TaskIds>) {
                    return std::ranges::find(choice.ids, task.id) != choice.ids.end();
                } else if constexpr (std::is_same_v<Choice, TaskSelector::Group>) {
                    return task.group == choice.name;
                } else {
                    return true;
                }
            },
            selector.variant);
        if (named && qualifies(task.status)) {
            selected.push_back(id);
        }
    }
    return selected;
}

// What one request kind answers, by selector, when no time was given; with a time Stash and
// Enqueue answer alike.
struct SelectionTexts {
    std::string_view all_without_time;
    std::string_view group_without_time;
    std::string_view ids_without_time;
};

// Runs after the change, so `applied` sees the tasks as they are now.
DaemonResponse selection_response(const HandlerContext& context,
                                  const vemto_lib::task::State& state, const TaskSelector& selector,
                                  const std::optional<DateTime>& enqueue_at,
                                  const SelectionTexts& texts, const TaskPredicate& applied) {
    const std::string time =
        enqueue_at ? format_date_time(context.configuration.client, *enqueue_at) : std::string();
    if (std::holds_alternative<TaskSelector::All>(selector.variant)) {
        return create_success_response(enqueue_at
                                           ? fmt::format("Enqueue all stashed tasks at {}.", time)
                                           : std::string(texts.all_without_time));
    }
    if (const auto* group = std::get_if<TaskSelector::Group>(&selector.variant)) {
        return create_success_response(
            enqueue_at ? fmt::format("Enqueue stashed tasks of group {} at {}.", group->name, time)
                       : fmt::format(fmt::runtime(texts.group_without_time), group->name));
    }
    const auto& ids = std::get<TaskSelector::TaskIds>(selector.variant).ids;
    const std::string success_text = enqueue_at
                                         ? fmt::format("Stashed tasks will be enqueued at {}", time)
                                         : std::string(texts.ids_without_time);
    return filter_task_action_response(state, ids, applied, success_text);
}

// Ends a Stash or Enqueue: a selection that changed tasks is answered once it is on disk, and the
// task handler looks at the queue afresh.
DaemonResponse saved_selection(const HandlerContext& context, StateHandle::Guard locked,
                               const std::vector<TaskId>& selected, DaemonResponse answer) {
    if (selected.empty()) {
        return answer;
    }
    answer = answer_once_saved(context.execution.save_state, std::move(locked), std::move(answer));
    context.execution.wake.notify();
    return answer;
}

// A list that names exactly one of the two switched ids names the other one from now on.
void rewrite_switched_dependency(std::vector<TaskId>& dependencies, TaskId a, TaskId b) {
    const bool has_a = std::ranges::find(dependencies, a) != dependencies.end();
    const bool has_b = std::ranges::find(dependencies, b) != dependencies.end();
    if (has_a == has_b) {
        return;
    }
    std::ranges::replace(dependencies, has_a ? a : b, has_a ? b : a);
    std::ranges::sort(dependencies);
}

// Gives each of the two tasks the other one's id; every dependency keeps pointing at the same
// task. Doing it twice undoes it.
void switch_task_ids(std::map<TaskId, Task>& tasks, TaskId a, TaskId b) {
    auto first = tasks.extract(a);
    auto second = tasks.extract(b);
    first.key() = b;
    first.mapped().id = b;
    second.key() = a;
    second.mapped().id = a;
    tasks.insert(std::move(first));
    tasks.insert(std::move(second));
    for (auto& [id, task] : tasks) {
        rewrite_switched_dependency(task.dependencies, a, b);
    }
}

}  // namespace

std::string format_date_time(const vemto_lib::settings::ClientSection& client,
                             const DateTime& time) {
    std::optional<std::string> text;
    try {
        const std::tm local = fmt::localtime(static_cast<std::time_t>(time.unix_seconds()));
        const std::tm today =
            fmt::localtime(static_cast<std::time_t>(DateTime::now().unix_seconds()));
        const bool is_today = local.tm_year == today.tm_year && local.tm_yday == today.tm_yday;
        text = strftime_text(is_today ? client.status_time_format : client.status_datetime_format,
                             local);
    } catch (const std::exception&) {
        // A time the C library cannot place in the local zone is written as RFC 3339 below.
    }
    if (text) {
        return std::move(*text);
    }
    vemto_lib::logging::logger_for(log_target)
        ->warn("Cannot write a time with the client's time formats, using RFC 3339");
    return time.to_local().to_rfc3339();
}

DaemonResponse handle_stash(const HandlerContext& context, const StateHandle& state,
                            const vemto_lib::message::StashRequest& request) {
    auto locked = state.lock();
    const auto selected = select_tasks(locked->state, request.tasks, is_queued_or_locked);
    for (TaskId id : selected) {
        locked->set_task_status(id, TaskStatus::Stashed{request.enqueue_at});
    }
    auto answer =
        selection_response(context, locked->state, request.tasks, request.enqueue_at,
                           SelectionTexts{"All queued tasks have been stashed.",
                                          "All queued tasks of group \"{}\" have been stashed.",
                                          "Enqueued tasks have been stashed"},
                           [](const Task& task) { return is_stashed_or_locked(task.status); });
    return saved_selection(context, std::move(locked), selected, std::move(answer));
}

DaemonResponse handle_enqueue(const HandlerContext& context, const StateHandle& state,
                              const vemto_lib::message::EnqueueRequest& request) {
    auto locked = state.lock();
    const auto selected = select_tasks(locked->state, request.tasks, is_stashed_or_locked);
    for (TaskId id : selected) {
        if (request.enqueue_at) {
            locked->set_task_status(id, TaskStatus::Stashed{request.enqueue_at});
        } else {
            locked->set_task_status(id, TaskStatus::Queued{DateTime::now()});
        }
    }
    auto answer =
        selection_response(context, locked->state, request.tasks, request.enqueue_at,
                           SelectionTexts{"All stashed tasks have been enqueued.",
                                          "All stashed tasks of group \"{}\" have been enqueued.",
                                          "Stashed tasks have been enqueued"},
                           request.enqueue_at ? TaskPredicate(is_stashed_with_enqueue_time)
                                              : TaskPredicate(is_queued_task));
    return saved_selection(context, std::move(locked), selected, std::move(answer));
}

DaemonResponse handle_switch(const HandlerContext& context, const StateHandle& state,
                             const vemto_lib::message::SwitchRequest& request) {
    const TaskId a = request.task_id_1;
    const TaskId b = request.task_id_2;
    auto locked = state.lock();
    auto& tasks = locked->state.tasks;
    const auto is_waiting = [&tasks](TaskId id) {
        const auto found = tasks.find(id);
        return found != tasks.end() && (found->second.status.is<TaskStatus::Queued>() ||
                                        found->second.status.is<TaskStatus::Stashed>());
    };
    if (!is_waiting(a) || !is_waiting(b)) {
        return create_failure_response("Tasks have to be either queued or stashed.");
    }
    if (a == b) {
        return create_failure_response("You cannot switch a task with itself.");
    }

    switch_task_ids(tasks, a, b);
    // A log belongs to the task that wrote it, which now answers to the other id. The logs move
    // only once the switch is on disk, with the state lock kept until then so that no other
    // switch comes between, and a switch that cannot be saved is undone: a failed save leaves
    // every log with its task. A crash after the save and before the exchange does not: each
    // log then stays under its old id, with the task that has that id now, as if logs did not
    // travel with their tasks at all.
    if (auto failed = save_failure_answer(context.execution.save_state(*locked))) {
        switch_task_ids(tasks, a, b);
        return *std::move(failed);
    }
    vemto_lib::task_log::exchange_task_logs(a, b, context.execution.vemto_directory);
    context.execution.wake.notify();
    return create_success_response("Tasks have been switched");
}

}  // namespace vemto::daemon::requests
