/*
 * Supplies what the follow_task_log coroutine drives: picking which task to follow, reading that
 * task's phase and run start under the state lock, and FollowedLog, which holds the open log and
 * reads it in bounded pieces that never split a UTF-8 character. Each poll cycle calls begin_cycle
 * once, which checks the log's path and rewinds or reopens a rewritten log, and then next_piece
 * until it yields nothing. start_over only sets a flag that the next catch_up_with consumes, so it
 * must come before that cycle's begin_cycle. The state lock is taken briefly inside
 * choose_followed_task and followed_task, never while the log is read.
 */
#include "requests/follow.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <span>
#include <vector>

#include "platform/descriptors.hpp"
#include "scheduler/descriptor_budget.hpp"
#include "vemto_lib/task_log/task_log.hpp"
#include "vemto_lib/text/utf8.hpp"

namespace vemto::daemon::requests {
namespace {

using vemto_lib::message::create_failure_response;
using vemto_lib::message::TaskSelector;
using vemto_lib::task::TaskStatus;

// A paused task is still inside its run, so a follower keeps following it.
bool is_running(const TaskStatus& status) {
    return status.is<TaskStatus::Running>() || status.is<TaskStatus::Paused>();
}

DaemonResponse read_failure(std::error_code error) {
    return create_failure_response(fmt::format(
        "Vemto Error: {}", vemto_lib::error::IoError::from_error_code(error).display_text()));
}

// A log stays open for as long as its client follows it, so it must not take what the daemon
// keeps for its saves and starts: without a descriptor to spare it is as if it could not be
// opened.
std::optional<vemto_lib::platform::UniqueFd> open_followed_log(
    TaskId task_id, const std::filesystem::path& vemto_directory) {
    // When the descriptor count cannot be learned, the budget check is skipped and the log is
    // opened anyway.
    if (const auto use = platform::descriptor_use();
        use && !scheduler::may_open_for_a_client(*use)) {
        return std::nullopt;
    }
    auto file = vemto_lib::task_log::open_task_log_for_read(task_id, vemto_directory);
    if (!file) {
        return std::nullopt;
    }
    return std::move(*file);
}

// When the task's current run began; nothing before it has started.
std::optional<vemto_lib::time::DateTime> run_start(const TaskStatus& status) {
    return std::visit(
        [](const auto& variant) -> std::optional<vemto_lib::time::DateTime> {
            // Any status alternative that has a start member yields it; alternatives without one
            // yield nothing.
            if constexpr (requires { variant.start; }) {
                return variant.start;
            } else {
                return std::nullopt;
            }
        },
        status.variant);
}

}  // namespace

std::expected<TaskId, DaemonResponse> choose_followed_task(const StateHandle& state,
                                                           const TaskSelector& tasks) {
    // Every selector other than a non-empty id list, an empty list included, falls through to the
    // search. The listed id is not checked here; if no such task exists, followed_task reports it
    // as missing.
    if (const auto* listed = std::get_if<TaskSelector::TaskIds>(&tasks.variant);
        listed != nullptr && !listed->ids.empty()) {
        return listed->ids.front();
    }
    std::vector<TaskId> running;
    {
        // The lock covers only the scan and is released before any answer is built.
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
    // With tasks 3 and 5 both running, the answer names both, joined by ", ", and the client has
    // to pick one.
    if (running.size() > 1) {
        return std::unexpected(create_failure_response(
            fmt::format("Multiple tasks are running, please select one of the following: {}",
                        fmt::join(running, ", "))));
    }
    return running.front();
}

FollowedTask followed_task(const StateHandle& state, TaskId task_id) {
    auto locked = state.lock();
    const auto task = locked->state.tasks.find(task_id);
    if (task == locked->state.tasks.end()) {
        return {FollowedTaskPhase::missing, std::nullopt};
    }
    const TaskStatus& status = task->second.status;
    if (is_running(status)) {
        return {FollowedTaskPhase::running, run_start(status)};
    }
    // A Done task still yields its start, so the follower can notice a run that began and ended
    // between two polls.
    if (status.is<TaskStatus::Done>()) {
        return {FollowedTaskPhase::ended, run_start(status)};
    }
    return {FollowedTaskPhase::not_started, std::nullopt};
}

std::expected<FollowedLog, DaemonResponse> FollowedLog::open(
    TaskId task_id, const std::filesystem::path& vemto_directory,
    std::optional<std::uint64_t> lines) {
    auto file = open_followed_log(task_id, vemto_directory);
    if (!file) {
        return std::unexpected(create_failure_response(
            "Couldn't find output files for task. Maybe it finished? Try `log`"));
    }
    if (lines) {
        // Reading goes on from wherever the failed seek left the file.
        if (auto sought = vemto_lib::task_log::seek_to_last_lines(file->get(), *lines); !sought) {
            // A failed seek is only reported on the daemon's stderr; the follow goes on rather
            // than failing the request.
            fmt::print(stderr, "Error seeking to last lines from log: {}\n",
                       vemto_lib::error::display_text(sought.error()));
        }
    }
    return FollowedLog(std::move(*file),
                       vemto_lib::task_log::task_log_path(task_id, vemto_directory));
}

std::expected<void, DaemonResponse> FollowedLog::begin_cycle() {
    // The path is checked every cycle, not just the open descriptor, which could still be read
    // after the file under the path was removed.
    const auto at_path = vemto_lib::platform::file_facts(path_);
    if (!at_path) {
        // The log's disappearance ends the follow with this text as a success answer, not as an
        // error.
        return std::unexpected(vemto_lib::message::create_success_response(
            "Vemto: Log file has gone away. Has the task been removed?"));
    }
    if (auto caught_up = catch_up_with(*at_path); !caught_up) {
        return std::unexpected(read_failure(caught_up.error()));
    }
    return {};
}

std::expected<std::optional<std::string>, DaemonResponse> FollowedLog::next_piece() {
    // The bytes of a character that the previous piece cut open this buffer, ahead of the newly
    // read bytes.
    std::string bytes = std::move(cut_character_);
    cut_character_.clear();
    std::size_t filled = bytes.size();
    bytes.resize(filled + follow_piece_size);
    bool at_end = false;
    // read_some may return fewer bytes than asked, so reading repeats until the buffer is full or
    // a zero read marks the log's current end.
    while (filled < bytes.size()) {
        const auto got =
            vemto_lib::platform::read_some(file_.get(), std::span(bytes).subspan(filled));
        if (!got) {
            return std::unexpected(read_failure(got.error()));
        }
        if (*got == 0) {
            at_end = true;
            break;
        }
        filled += *got;
    }
    bytes.resize(filled);
    if (bytes.empty()) {
        return std::nullopt;
    }
    // Bytes are not carried from one cycle to the next: at the log's end, a cut character is
    // replaced as it stands.
    const std::size_t complete =
        at_end ? bytes.size() : vemto_lib::text::utf8_complete_prefix(bytes);
    cut_character_.assign(bytes, complete);
    bytes.resize(complete);
    return vemto_lib::text::utf8_lossy(bytes);
}

void FollowedLog::start_over() {
    start_over_ = true;
}

// A task that runs again writes its log afresh: emptied in place, or as a new file under the same
// name. Reading on from the old position would skip the new output up to that position.
std::expected<void, std::error_code> FollowedLog::catch_up_with(
    const vemto_lib::platform::FileFacts& at_path) {
    // The identity of the open descriptor is compared with that of the file now at the path; a
    // difference means a new file under the same name, which is read from its start, so a pending
    // start_over is already satisfied.
    const auto open = vemto_lib::platform::file_facts(file_.get());
    if (!open) {
        return std::unexpected(open.error());
    }
    if (open->identity != at_path.identity) {
        auto reopened = vemto_lib::platform::open_file(path_, vemto_lib::platform::OpenMode::read);
        if (!reopened) {
            return std::unexpected(reopened.error());
        }
        file_ = std::move(*reopened);
        start_over_ = false;
        return {};
    }
    // The current offset is how much of the open file has been read.
    const auto position =
        vemto_lib::platform::seek(file_.get(), 0, vemto_lib::platform::SeekFrom::current);
    if (!position) {
        return std::unexpected(position.error());
    }
    // A file shorter than what was read was emptied in place. For example, 500 bytes read, then a
    // rerun truncates and writes 120: size 120 < position 500, so reading starts again at 0. Once
    // the new output has grown past the old position, only start_over_ catches the rerun.
    if (start_over_ || open->size < *position) {
        start_over_ = false;
        if (auto rewound =
                vemto_lib::platform::seek(file_.get(), 0, vemto_lib::platform::SeekFrom::start);
            !rewound) {
            return std::unexpected(rewound.error());
        }
    }
    return {};
}

}  // namespace vemto::daemon::requests
