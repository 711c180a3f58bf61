/*
 * Writes a client's input to a running task's standard input without holding the state lock during
 * the write. Under the lock it finds the task's process and takes a shared handle to its stdin
 * pipe; after the lock is released, it writes through a writer lined up on this coroutine's
 * executor, waiting between partial writes and checking whether the client has left.
 */
#include "requests/send.hpp"

#include <fmt/format.h>

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <string_view>

#include "errors/fatal_error.hpp"
#include "network/gcc_coroutines.hpp"
#include "platform/stdin_pipe.hpp"
#include "vemto_lib/error/io_error.hpp"

namespace vemto::daemon::requests {

asio::awaitable<std::optional<DaemonResponse>> handle_send(const StateHandle& state,
                                                           vemto_lib::message::SendRequest request,
                                                           std::function<bool()> client_gone) {
    // Declared outside the lock's scope so that the pipe outlives the lock and stays usable while
    // the write waits.
    std::shared_ptr<platform::StdinPipe> pipe;
    {
        auto locked = state.lock();
        platform::TaskChild* child = locked->worker_pools.find_child(request.task_id);
        if (child == nullptr) {
            co_return vemto_lib::message::create_failure_response(
                "You can only send input to a running process.");
        }
        pipe = child->stdin_pipe();
        if (!pipe) {
            errors::fatal_error(
                fmt::format("The process of task {} was started without a standard input pipe.",
                            request.task_id));
        }
    }
    const auto writer = pipe->line_up(co_await asio::this_coro::executor);
    std::string_view rest = request.input;
    while (!rest.empty()) {
        // A write may take only part of the input: with 10 bytes left and 4 written, the next
        // round starts at the remaining 6.
        const auto written = writer->write_some(rest);
        if (!written) {
            co_return vemto_lib::message::create_failure_response(fmt::format(
                "Failed to send input to task {} with err {}", request.task_id,
                vemto_lib::error::IoError::from_error_code(written.error()).display_text()));
        }
        rest.remove_prefix(*written);
        // A write that finishes the input answers at once, without the wait below.
        if (rest.empty()) {
            break;
        }
        // The wait is bounded by the check interval, so a client that has left is noticed between
        // write attempts.
        auto waiting = writer->async_wait(send_client_check_interval, asio::use_awaitable);
        co_await std::move(waiting);
        if (client_gone()) {
            // No answer: the unwritten rest of the input is dropped.
            co_return std::nullopt;
        }
    }
    co_return vemto_lib::message::create_success_response("Message is being send to the process.");
}

}  // namespace vemto::daemon::requests
