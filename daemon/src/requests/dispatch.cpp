#include "requests/dispatch.hpp"

#include <fmt/format.h>

#include "errors/fatal_error.hpp"
#include "network/acknowledging_stream.hpp"
#include "network/gcc_coroutines.hpp"
#include "requests/add.hpp"
#include "requests/edit.hpp"
#include "requests/follow.hpp"
#include "requests/groups.hpp"
#include "requests/handler_frame.hpp"
#include "requests/log.hpp"
#include "requests/queue.hpp"
#include "requests/remove_clean.hpp"
#include "requests/restart_reset.hpp"
#include "requests/send.hpp"
#include "requests/start_pause_kill.hpp"
#include "scheduler/shutdown.hpp"
#include "vemto_lib/logging/logger.hpp"
#include "vemto_lib/network/protocol.hpp"
#include "vemto_lib/platform/socket.hpp"
#include "vemto_lib/settings/paths.hpp"

namespace vemto::daemon::requests {
namespace {

using vemto_lib::error::LibraryError;
using vemto_lib::message::ClientRequest;

// Answers first, then records the shutdown: the process may end as soon as it is recorded.
asio::awaitable<vemto_lib::Result<void>> handle_daemon_shutdown(
    vemto_lib::message::ShutdownKind kind, ClientStream& stream, const HandlerContext& context,
    const StateHandle& state) {
    auto sending = vemto_lib::network::send_response_message(
        stream, vemto_lib::message::create_success_response("Daemon is shutting down"));
    auto sent = co_await std::move(sending);
    if (!sent) {
        co_return sent;
    }
    auto locked = state.lock();
    scheduler::request_shutdown(context.execution, *locked, kind);
    context.execution.wake.notify();
    co_return vemto_lib::Result<void>{};
}

DaemonResponse handle(ClientRequest& request, const HandlerContext& context,
                      const StateHandle& state) {
    if (auto* add = std::get_if<ClientRequest::Add>(&request.variant)) {
        return handle_add(context, state, std::move(add->request));
    }
    if (const auto* remove = std::get_if<ClientRequest::Remove>(&request.variant)) {
        return handle_remove(context, state, remove->task_ids);
    }
    if (const auto* switching = std::get_if<ClientRequest::Switch>(&request.variant)) {
        return handle_switch(context, state, switching->request);
    }
    if (const auto* stash = std::get_if<ClientRequest::Stash>(&request.variant)) {
        return handle_stash(context, state, stash->request);
    }
    if (const auto* enqueue = std::get_if<ClientRequest::Enqueue>(&request.variant)) {
        return handle_enqueue(context, state, enqueue->request);
    }
    if (const auto* edit = std::get_if<ClientRequest::EditRequest>(&request.variant)) {
        return handle_edit_request(state, edit->task_ids);
    }
    if (const auto* restore = std::get_if<ClientRequest::EditRestore>(&request.variant)) {
        return handle_edit_restore(state, restore->task_ids);
    }
    if (auto* edited = std::get_if<ClientRequest::EditedTasks>(&request.variant)) {
        return handle_edited_tasks(context, state, std::move(edited->tasks));
    }
    if (const auto* clean = std::get_if<ClientRequest::Clean>(&request.variant)) {
        return handle_clean(context, state, clean->request);
    }
    if (auto* start = std::get_if<ClientRequest::Start>(&request.variant)) {
        return handle_start(context, state, std::move(start->request));
    }
    if (auto* pause = std::get_if<ClientRequest::Pause>(&request.variant)) {
        return handle_pause(context, state, std::move(pause->request));
    }
    if (auto* kill = std::get_if<ClientRequest::Kill>(&request.variant)) {
        return handle_kill(context, state, std::move(kill->request));
    }
    if (auto* restart = std::get_if<ClientRequest::Restart>(&request.variant)) {
        return handle_restart(context, state, std::move(restart->request));
    }
    if (auto* reset = std::get_if<ClientRequest::Reset>(&request.variant)) {
        return handle_reset(context, state, std::move(reset->request));
    }
    if (auto* env = std::get_if<ClientRequest::Env>(&request.variant)) {
        return handle_env(context, state, std::move(env->request));
    }
    if (auto* group = std::get_if<ClientRequest::Group>(&request.variant)) {
        return handle_group(context, state, std::move(group->request));
    }
    if (auto* parallel = std::get_if<ClientRequest::Parallel>(&request.variant)) {
        return handle_parallel(context, state, std::move(parallel->request));
    }
    if (auto* log = std::get_if<ClientRequest::Log>(&request.variant)) {
        return handle_log(context, state, std::move(log->request));
    }
    // DaemonShutdown, Status, Send and Stream are served by dispatch_request itself.
    errors::fatal_error(
        fmt::format("No handler for the {} request.",
                    vemto_lib::message::client_request_kind_names[request.variant.index()]));
}

}  // namespace

asio::awaitable<vemto_lib::Result<void>> dispatch_request(ClientRequest request,
                                                          ClientStream& stream,
                                                          const HandlerContext& context,
                                                          const StateHandle& state) {
    if (const auto* shutdown = std::get_if<ClientRequest::DaemonShutdown>(&request.variant)) {
        co_return co_await handle_daemon_shutdown(shutdown->kind, stream, context, state);
    }
    if (std::holds_alternative<ClientRequest::Status>(request.variant)) {
        auto answer = encode_status_answer(state, context.status_buffer->take());
        if (!answer) {
            co_return std::unexpected(std::move(answer).error());
        }
        auto sending = vemto_lib::network::send_framed_bytes(stream, *answer);
        auto sent = co_await std::move(sending);
        context.status_buffer->give_back(std::move(*answer));
        co_return sent;
    }
    if (auto* send = std::get_if<ClientRequest::Send>(&request.variant)) {
        auto writing = handle_send(state, std::move(send->request), [&stream] {
            return vemto_lib::platform::peer_has_closed(stream.next_layer().native_handle());
        });
        auto answer = co_await std::move(writing);
        if (!answer) {
            co_return std::unexpected(LibraryError::Connection{"Client went away"});
        }
        auto sending = vemto_lib::network::send_response_message(stream, std::move(*answer));
        co_return co_await std::move(sending);
    }
    if (auto* follow = std::get_if<ClientRequest::Stream>(&request.variant)) {
        auto following = follow_task_log(
            stream, state, vemto_lib::settings::vemto_directory_path(context.configuration.shared),
            std::move(follow->request));
        auto final_answer = co_await std::move(following);
        if (!final_answer) {
            co_return std::unexpected(std::move(final_answer).error());
        }
        auto sending = vemto_lib::network::send_response_message(stream, std::move(*final_answer));
        co_return co_await std::move(sending);
    }
    auto sending =
        vemto_lib::network::send_response_message(stream, handle(request, context, state));
    co_return co_await std::move(sending);
}

asio::awaitable<vemto_lib::Result<void>> client_message_loop(ClientStream& stream,
                                                             StateHandle state,
                                                             HandlerContext context) {
    network::AcknowledgingStream acknowledging(stream);
    while (true) {
        auto request = co_await vemto_lib::network::receive_request(acknowledging);
        if (request) {
            auto serving = dispatch_request(std::move(*request), stream, context, state);
            auto served = co_await std::move(serving);
            if (!served) {
                co_return served;
            }
            continue;
        }
        const LibraryError& error = request.error();
        if (error.is<LibraryError::EmptyPayload>()) {
            vemto_lib::logging::logger_for("vemto::daemon::network::socket")
                ->debug("Client went away");
            co_return vemto_lib::Result<void>{};
        }
        if (const auto* malformed =
                std::get_if<LibraryError::MessageDeserialization>(&error.variant)) {
            auto sending = vemto_lib::network::send_response_message(
                stream, vemto_lib::message::create_failure_response(
                            fmt::format("Failed to deserialize message: {}", malformed->text)));
            co_return co_await std::move(sending);
        }
        co_return std::unexpected(std::move(request).error());
    }
}

}  // namespace vemto::daemon::requests
