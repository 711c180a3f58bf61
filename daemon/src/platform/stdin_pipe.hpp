#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/bind_executor.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>

#include "vemto_lib/platform/file.hpp"

namespace vemto::daemon::platform {

// The writing end of a task's standard input. Nothing ever blocks on it: writers line up, and the
// first in line writes what the pipe takes and waits on its event loop for room, so a task that
// does not read holds up no thread. The task's handle and every writer share it, so a write can go
// on after the state lock is released and the descriptor stays open until the last writer is done.
class StdinPipe : public std::enable_shared_from_this<StdinPipe> {
    struct Place;

  public:
    explicit StdinPipe(vemto_lib::platform::UniqueFd write_end);

    // One writer's place in line. Writers are served one at a time in the order they lined up,
    // so the inputs of two writers never interleave. Leaving the line (when it goes) lets the
    // next one write, also when this one gave up halfway.
    class Writer {
      public:
        Writer(std::shared_ptr<StdinPipe> pipe, std::shared_ptr<Place> place);
        ~Writer();
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;

        // Writes what the pipe takes now: the number of bytes taken, 0 when it is full or others
        // are before this writer. A pipe whose reading end has gone answers the broken-pipe error
        // and never raises SIGPIPE.
        std::expected<std::size_t, std::error_code> write_some(std::string_view bytes);

        // Completes once this writer is first in line and the pipe has room, or after
        // `at_most`, whichever comes first. Only on the executor it lined up with.
        template <class Token>
        auto async_wait(std::chrono::milliseconds at_most, Token&& token) {
            return asio::async_initiate<Token, void()>(
                [this](auto handler, std::chrono::milliseconds at_most) {
                    const auto executor = asio::get_associated_executor(handler, place_->executor);
                    auto done = asio::bind_executor(
                        executor, [handler = std::move(handler)](auto&&...) mutable {
                            std::move(handler)();
                        });
                    if (!watch_pipe(at_most)) {
                        place_->turn.async_wait(std::move(done));
                        return;
                    }
                    asio::experimental::make_parallel_group(
                        watched_->async_wait(asio::posix::descriptor_base::wait_write,
                                             asio::experimental::deferred),
                        place_->turn.async_wait(asio::experimental::deferred))
                        .async_wait(asio::experimental::wait_for_one(), std::move(done));
                },
                token, at_most);
        }

      private:
        // Starts the `at_most` timer; whether the pipe is to be watched too, because this writer
        // is first in line (else only its turn and the timer count).
        bool watch_pipe(std::chrono::milliseconds at_most);

        std::shared_ptr<StdinPipe> pipe_;
        std::shared_ptr<Place> place_;
        // The pipe as the writer's event loop watches it, made once it is first.
        std::optional<asio::posix::stream_descriptor> watched_;
    };

    // Lines up a writer that waits on `executor`, which must be a single thread's or a strand.
    std::unique_ptr<Writer> line_up(asio::any_io_executor executor);

  private:
    struct Place {
        explicit Place(asio::any_io_executor executor) : executor(executor), turn(executor) {}
        asio::any_io_executor executor;
        // Waited on while others are first; cancelled when this one's turn comes.
        asio::steady_timer turn;
    };

    bool is_first(const Place& place);
    void leave(const std::shared_ptr<Place>& place);

    std::mutex line_mutex_;
    std::deque<std::shared_ptr<Place>> line_;
    vemto_lib::platform::UniqueFd write_end_;
};

}  // namespace vemto::daemon::platform
