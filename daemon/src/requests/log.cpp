#include "requests/log.hpp"

#include <fmt/format.h>

#include <vector>

#include "vemto_lib/settings/paths.hpp"
#include "vemto_lib/task_log/task_log.hpp"

namespace vemto::daemon::requests {
namespace {

using vemto_lib::error::IoError;
using vemto_lib::error::LibraryError;
using vemto_lib::message::TaskLogResponse;
using vemto_lib::message::TaskSelector;

std::vector<TaskId> selected_task_ids(const vemto_lib::task::State& copy,
                                      const TaskSelector& selector) {
    if (const auto* listed = std::get_if<TaskSelector::TaskIds>(&selector.variant)) {
        return listed->ids;
    }
    std::vector<TaskId> ids;
    const auto* group = std::get_if<TaskSelector::Group>(&selector.variant);
    for (const auto& [id, task] : copy.tasks) {
        if (group == nullptr || task.group == group->name) {
            ids.push_back(id);
        }
    }
    return ids;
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
    const vemto_lib::task::State copy = vemto_lib::task::clone_state(state.lock()->state);
    const auto vemto_directory =
        vemto_lib::settings::vemto_directory_path(context.configuration.shared);

    std::map<TaskId, TaskLogResponse> logs;
    for (const TaskId id : selected_task_ids(copy, request.tasks)) {
        const auto task = copy.tasks.find(id);
        if (task == copy.tasks.end() || logs.contains(id)) {
            continue;
        }
        TaskLogResponse entry{task->second, true, std::nullopt};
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
