#include "requests/log.hpp"

#include <fmt/format.h>

#include <set>
#include <vector>

#include "vemto_lib/settings/paths.hpp"
#include "vemto_lib/task_log/task_log.hpp"

namespace vemto::daemon::requests {
namespace {

using vemto_lib::error::IoError;
using vemto_lib::error::LibraryError;
using vemto_lib::message::TaskLogResponse;
using vemto_lib::message::TaskSelector;

// Copies of the tasks the selector names, made under the lock so that the logs can be read
// without it, in the order the answer lists them; an id that names no task is left out, and an id
// listed again is copied once.
std::vector<vemto_lib::task::Task> copy_selected_tasks(const StateHandle& state,
                                                       const TaskSelector& selector) {
    std::vector<vemto_lib::task::Task> copies;
    auto locked = state.lock();
    const auto& tasks = locked->state.tasks;
    if (const auto* listed = std::get_if<TaskSelector::TaskIds>(&selector.variant)) {
        std::set<TaskId> copied;
        for (const TaskId id : listed->ids) {
            if (const auto task = tasks.find(id); task != tasks.end() && copied.insert(id).second) {
                copies.push_back(vemto_lib::task::clone_task(task->second));
            }
        }
        return copies;
    }
    const auto* group = std::get_if<TaskSelector::Group>(&selector.variant);
    for (const auto& [id, task] : tasks) {
        if (group == nullptr || task.group == group->name) {
            copies.push_back(vemto_lib::task::clone_task(task));
        }
    }
    return copies;
}

// Opening is the only step that reports the log's path, and only a missing file means the task
// has simply not written one yet.
bool is_missing_log(const LibraryError& error) {
    const auto* source = vemto_lib::error::library_error_source(error);
    return error.is<LibraryError::IoPath>() && source != nullptr &&
           source->kind() == IoError::Kind::NotFound;
}

}  // namespace

DaemonResponse handle_log(const HandlerContext& context, const StateHandle& state,
                          vemto_lib::message::LogRequest request) {
    const auto tasks = copy_selected_tasks(state, request.tasks);
    const auto vemto_directory =
        vemto_lib::settings::vemto_directory_path(context.configuration.shared);

    std::map<TaskId, TaskLogResponse> logs;
    for (const vemto_lib::task::Task& task : tasks) {
        const TaskId id = task.id;
        TaskLogResponse entry{task, true, std::nullopt};
        if (request.send_logs) {
            auto log = vemto_lib::task_log::read_and_compress_log(id, vemto_directory,
                                                                  request.lines);
            if (log) {
                entry.output_complete = log->output_complete;
                entry.output = std::move(log->bytes);
            } else if (!is_missing_log(log.error())) {
                return vemto_lib::message::create_failure_response(
                    fmt::format("Failed reading process output file: {}",
                                vemto_lib::error::debug_library_error(log.error())));
            }
        }
        logs.insert_or_assign(id, std::move(entry));
    }
    return DaemonResponse{DaemonResponse::Log{std::move(logs)}};
}

}  // namespace vemto::daemon::requests
