#include "requests/send.hpp"

#include <fmt/format.h>

#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <thread>

#include "errors/fatal_error.hpp"
#include "network/gcc_coroutines.hpp"
#include "vemto_lib/error/io_error.hpp"

namespace vemto::daemon::requests {
namespace {

using platform::StdinPipe;
using WriteResult = std::expected<void, std::error_code>;

// The pipe's write blocks for as long as the task does not read. It runs on a thread of its own
// so that no runtime thread waits on a task; the result comes back on the caller's executor.
template <typename CompletionToken>
auto write_in_background(std::shared_ptr<StdinPipe> pipe, std::string input,
                         CompletionToken&& token) {
    return asio::async_initiate<CompletionToken, void(WriteResult)>(
        [](auto handler, std::shared_ptr<StdinPipe> pipe, std::string input) {
            auto work = asio::make_work_guard(asio::get_associated_executor(handler));
            std::thread([handler = std::move(handler), work = std::move(work),
                         pipe = std::move(pipe), input = std::move(input)]() mutable {
                WriteResult written = pipe->write_all(input);
                auto executor = work.get_executor();
                asio::post(executor, [handler = std::move(handler), written]() mutable {
                    std::move(handler)(written);
                });
            }).detach();
        },
        token, std::move(pipe), std::move(input));
}

}  // namespace

asio::awaitable<DaemonResponse> handle_send(const StateHandle& state,
                                            vemto_lib::message::SendRequest request) {
    std::shared_ptr<StdinPipe> pipe;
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
    auto writing =
        write_in_background(std::move(pipe), std::move(request.input), asio::use_awaitable);
    const WriteResult written = co_await std::move(writing);
    if (!written) {
        co_return vemto_lib::message::create_failure_response(fmt::format(
            "Failed to send input to task {} with err {}", request.task_id,
            vemto_lib::error::IoError::from_error_code(written.error()).display_text()));
    }
    co_return vemto_lib::message::create_success_response("Message is being send to the process.");
}

}  // namespace vemto::daemon::requests
