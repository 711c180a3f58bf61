#include "requests/follow.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <vector>

#include "vemto_lib/task_log/task_log.hpp"
#include "vemto_lib/text/utf8.hpp"

namespace vemto::daemon::requests {
namespace {

using vemto_lib::message::create_failure_response;
using vemto_lib::message::TaskSelector;
using vemto_lib::task::TaskStatus;

bool is_running(const TaskStatus& status) {
    return status.is<TaskStatus::Running>() || status.is<TaskStatus::Paused>();
}

}  // namespace

std::expected<TaskId, DaemonResponse> choose_followed_task(const StateHandle& state,
                                                           const TaskSelector& tasks) {
    if (const auto* listed = std::get_if<TaskSelector::TaskIds>(&tasks.variant);
        listed != nullptr && !listed->ids.empty()) {
        return listed->ids.front();
    }
    std::vector<TaskId> running;
    {
        auto locked = state.lock();
        for (const auto& [id, task] : locked->state.tasks) {
            if (is_running(task.status)) {
                running.push_back(id);
            }
        }
    }
    if (running.empty()) {
        return std::unexpected(create_failure_response("There are no running tasks."));
    }
    if (running.size() > 1) {
        return std::unexpected(create_failure_response(
            fmt::format("Multiple tasks are running, please select one of the following: {}",
                        fmt::join(running, ", "))));
    }
    return running.front();
}

FollowedTaskPhase followed_task_phase(const StateHandle& state, TaskId task_id) {
    auto locked = state.lock();
    const auto task = locked->state.tasks.find(task_id);
    if (task == locked->state.tasks.end()) {
        return FollowedTaskPhase::missing;
    }
    const TaskStatus& status = task->second.status;
    if (is_running(status)) {
        return FollowedTaskPhase::running;
    }
    if (status.is<TaskStatus::Done>()) {
        return FollowedTaskPhase::ended;
    }
    return FollowedTaskPhase::not_started;
}

std::expected<FollowedLog, DaemonResponse> FollowedLog::open(
    TaskId task_id, const std::filesystem::path& vemto_directory,
    std::optional<std::uint64_t> lines) {
    auto file = vemto_lib::task_log::open_task_log_for_read(task_id, vemto_directory);
    if (!file) {
        return std::unexpected(create_failure_response(
            "Couldn't find output files for task. Maybe it finished? Try `log`"));
    }
    if (lines) {
        // Reading goes on from wherever the failed seek left the file.
        if (auto sought = vemto_lib::task_log::seek_to_last_lines(file->get(), *lines); !sought) {
            fmt::print(stderr, "Error seeking to last lines from log: {}\n",
                       vemto_lib::error::display_text(sought.error()));
        }
    }
    return FollowedLog(std::move(*file),
                       vemto_lib::task_log::task_log_path(task_id, vemto_directory));
}

std::expected<std::string, DaemonResponse> FollowedLog::read_news() {
    std::error_code missing;
    const auto status = std::filesystem::status(path_, missing);
    if (missing || status.type() == std::filesystem::file_type::not_found) {
        return std::unexpected(vemto_lib::message::create_success_response(
            "Vemto: Log file has gone away. Has the task been removed?"));
    }
    auto bytes = vemto_lib::platform::read_to_end(file_.get());
    if (!bytes) {
        return std::unexpected(create_failure_response(fmt::format(
            "Vemto Error: {}",
            vemto_lib::error::IoError::from_error_code(bytes.error()).display_text())));
    }
    return vemto_lib::text::utf8_lossy(*bytes);
}

}  // namespace vemto::daemon::requests
