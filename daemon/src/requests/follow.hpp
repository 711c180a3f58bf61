#pragma once

#include "network/gcc_coroutines.hpp"

#include <asio/awaitable.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "requests/handler_frame.hpp"
#include "vemto_lib/message/request.hpp"
#include "vemto_lib/network/protocol.hpp"
#include "vemto_lib/platform/file.hpp"

// Streaming a task's output while it runs: the follower sends what the log gained once per poll
// and holds the state lock only to look at the task, never while it reads, sends or waits.
namespace vemto::daemon::requests {

inline constexpr std::chrono::milliseconds follow_poll_interval = std::chrono::seconds(1);

// The task a Stream request follows: the first listed id, else the one task that runs or is
// paused; otherwise the final answer that says why there is none.
std::expected<TaskId, DaemonResponse> choose_followed_task(
    const StateHandle& state, const vemto_lib::message::TaskSelector& tasks);

enum class FollowedTaskPhase {
    missing,
    // Locked, stashed or queued.
    not_started,
    // Running or paused.
    running,
    ended,
};

FollowedTaskPhase followed_task_phase(const StateHandle& state, TaskId task_id);

// The followed task's log, open for reading from where the follower stands.
class FollowedLog {
  public:
    // Opens the log and, with `lines`, skips to its last that many lines; the final answer when
    // the log cannot be opened.
    static std::expected<FollowedLog, DaemonResponse> open(
        TaskId task_id, const std::filesystem::path& vemto_directory,
        std::optional<std::uint64_t> lines);

    // What the log gained since the previous call, as text (ill-formed UTF-8 replaced); the final
    // answer when the log has gone away or cannot be read.
    std::expected<std::string, DaemonResponse> read_news();

  private:
    FollowedLog(vemto_lib::platform::UniqueFd file, std::filesystem::path path)
        : file_(std::move(file)), path_(std::move(path)) {}

    vemto_lib::platform::UniqueFd file_;
    std::filesystem::path path_;
};

// Serves a Stream request: sends the followed task's output as Stream responses and yields the
// final answer for the caller to send, or the error of a failed send, after which the connection
// is unusable.
template <class Stream>
asio::awaitable<vemto_lib::Result<DaemonResponse>> follow_task_log(
    Stream& stream, StateHandle state, std::filesystem::path vemto_directory,
    vemto_lib::message::StreamRequest request,
    std::chrono::milliseconds poll_interval = follow_poll_interval) {
    auto chosen = choose_followed_task(state, request.tasks);
    if (!chosen) {
        co_return std::move(chosen).error();
    }
    const TaskId task_id = *chosen;

    asio::steady_timer timer(stream.get_executor());
    std::error_code ignored_wait_error;
    const auto pause = [&]() {
        timer.expires_after(poll_interval);
        return timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored_wait_error));
    };

    for (;;) {
        const FollowedTaskPhase phase = followed_task_phase(state, task_id);
        if (phase == FollowedTaskPhase::missing) {
            co_return vemto_lib::message::create_failure_response(
                "Vemto: The task to be followed doesn't exist.");
        }
        if (phase != FollowedTaskPhase::not_started) {
            break;
        }
        auto waiting = pause();
        co_await std::move(waiting);
    }

    auto log = FollowedLog::open(task_id, vemto_directory, request.lines);
    if (!log) {
        co_return std::move(log).error();
    }
    for (;;) {
        // News first, status second: output written before the task ended arrives before Close.
        auto news = log->read_news();
        if (!news) {
            co_return std::move(news).error();
        }
        if (!news->empty()) {
            vemto_lib::message::StreamResponse response;
            response.logs.emplace(task_id, std::move(*news));
            auto sending = vemto_lib::network::send_response_message(
                stream, DaemonResponse{DaemonResponse::Stream{std::move(response)}});
            auto sent = co_await std::move(sending);
            if (!sent) {
                co_return std::unexpected(std::move(sent).error());
            }
        }
        const FollowedTaskPhase phase = followed_task_phase(state, task_id);
        if (phase == FollowedTaskPhase::missing) {
            co_return vemto_lib::message::create_failure_response(
                "Vemto: The followed task has been removed.");
        }
        if (phase != FollowedTaskPhase::running) {
            co_return DaemonResponse{DaemonResponse::Close{}};
        }
        auto waiting = pause();
        co_await std::move(waiting);
    }
}

}  // namespace vemto::daemon::requests
