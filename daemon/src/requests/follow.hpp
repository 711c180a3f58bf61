#pragma once

#include <asio/awaitable.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "network/gcc_coroutines.hpp"
#include "network/peer_watch.hpp"
#include "requests/handler_frame.hpp"
#include "vemto_lib/message/request.hpp"
#include "vemto_lib/network/protocol.hpp"
#include "vemto_lib/platform/file.hpp"
#include "vemto_lib/time/date_time.hpp"

// Streaming a task's output while it runs: the follower sends what the log gained once per poll
// and holds the state lock only to look at the task, never while it reads, sends or waits.
namespace vemto::daemon::requests {

inline constexpr std::chrono::milliseconds follow_poll_interval = std::chrono::seconds(1);

// A large log goes out in pieces, each its own Stream response, so that a follower holds a few
// pieces at a time and not the whole unread log.
inline constexpr std::size_t follow_piece_size = std::size_t{1} << 20;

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

struct FollowedTask {
    FollowedTaskPhase phase;
    // When its current run began, once it has started; a restart in place changes it.
    std::optional<vemto_lib::time::DateTime> run_start;
};

FollowedTask followed_task(const StateHandle& state, TaskId task_id);

// The followed task's log, open for reading from where the follower stands.
class FollowedLog {
  public:
    // Opens the log and, with `lines`, skips to its last that many lines; the final answer when
    // the log cannot be opened.
    static std::expected<FollowedLog, DaemonResponse> open(
        TaskId task_id, const std::filesystem::path& vemto_directory,
        std::optional<std::uint64_t> lines);

    // Readies the reading of what the log gained since the previous cycle; the final answer when
    // the log has gone away or cannot be read. A log that has become shorter than what was read
    // of it, or another file, is read again from its beginning.
    std::expected<void, DaemonResponse> begin_cycle();

    // The next piece of that news as text (ill-formed UTF-8 replaced), from at most
    // `follow_piece_size` bytes of the log; nothing once the cycle has read to the log's end.
    // A character cut by a piece's end goes whole into the next piece, so the pieces' texts
    // together are the news converted at once.
    std::expected<std::optional<std::string>, DaemonResponse> next_piece();

    // The next read starts at the log's beginning: the task has run again.
    void start_over();

  private:
    FollowedLog(vemto_lib::platform::UniqueFd file, std::filesystem::path path)
        : file_(std::move(file)), path_(std::move(path)) {}

    std::expected<void, std::error_code> catch_up_with(
        const vemto_lib::platform::FileFacts& at_path);

    vemto_lib::platform::UniqueFd file_;
    std::filesystem::path path_;
    bool start_over_ = false;
    // The start of a character that the previous piece's end cut.
    std::string cut_character_;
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

    // Nothing is read from the client while it follows, so its end of the connection is watched
    // during each pause: a client that leaves ends the follower at once, rather than at its next
    // send, which for a task that never starts or never writes would never come.
    const auto pause_while_client_stays = [&stream, poll_interval]() -> asio::awaitable<bool> {
        if constexpr (requires { stream.next_layer().native_handle(); }) {
            auto pausing = network::pause_unless_peer_leaves(stream.next_layer(), poll_interval);
            co_return !co_await std::move(pausing);
        } else {
            asio::steady_timer timer(stream.get_executor(), poll_interval);
            std::error_code ignored;
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            co_return true;
        }
    };
    const auto gone_error = []() {
        return std::unexpected(vemto_lib::error::LibraryError::Io{
            "following a task's log", vemto_lib::error::IoError::from_error_code(
                                          std::make_error_code(std::errc::connection_aborted))});
    };

    std::optional<vemto_lib::time::DateTime> run_start;
    for (;;) {
        const FollowedTask followed = followed_task(state, task_id);
        if (followed.phase == FollowedTaskPhase::missing) {
            co_return vemto_lib::message::create_failure_response(
                "Vemto: The task to be followed doesn't exist.");
        }
        if (followed.phase != FollowedTaskPhase::not_started) {
            run_start = followed.run_start;
            break;
        }
        auto pausing = pause_while_client_stays();
        if (!co_await std::move(pausing)) {
            co_return gone_error();
        }
    }

    auto log = FollowedLog::open(task_id, vemto_directory, request.lines);
    if (!log) {
        co_return std::move(log).error();
    }
    for (;;) {
        // Looked at before the read: a run that began meanwhile has written its log afresh, and
        // reading on from the old position would send it cut at the front. That run may have
        // ended already, so an ended task's start counts as well.
        if (const FollowedTask now = followed_task(state, task_id);
            now.run_start && now.run_start != run_start) {
            run_start = now.run_start;
            log->start_over();
        }
        // News first, status second: output written before the task ended arrives before Close.
        if (auto ready = log->begin_cycle(); !ready) {
            co_return std::move(ready).error();
        }
        for (;;) {
            auto piece = log->next_piece();
            if (!piece) {
                co_return std::move(piece).error();
            }
            if (!*piece) {
                break;
            }
            vemto_lib::message::StreamResponse response;
            response.logs.emplace(task_id, std::move(**piece));
            auto sending = vemto_lib::network::send_response_message(
                stream, DaemonResponse{DaemonResponse::Stream{std::move(response)}});
            auto sent = co_await std::move(sending);
            if (!sent) {
                co_return std::unexpected(std::move(sent).error());
            }
        }
        const FollowedTask followed = followed_task(state, task_id);
        if (followed.phase == FollowedTaskPhase::missing) {
            co_return vemto_lib::message::create_failure_response(
                "Vemto: The followed task has been removed.");
        }
        if (followed.phase != FollowedTaskPhase::running) {
            co_return DaemonResponse{DaemonResponse::Close{}};
        }
        auto pausing = pause_while_client_stays();
        if (!co_await std::move(pausing)) {
            co_return gone_error();
        }
    }
}

}  // namespace vemto::daemon::requests
