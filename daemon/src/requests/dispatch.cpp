/*
 * Reads client requests one after another from a connection and routes each one to the handler for
 * its kind, sending that handler's answer back before the next read. Most kinds go through a plain
 * answer overload and a generic serve that sends their single response. Shutdown, status, send and
 * stream write to the stream themselves. client_message_loop ends quietly when the client closes,
 * answers an undecodable message with a failure response and then stops, and hands any other
 * error, including a failed send, to its caller.
 */
#include "requests/dispatch.hpp"

#include <fmt/format.h>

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
    // A failed send returns before anything is recorded, so a client that never got the answer
    // leaves the daemon running.
    auto sending = vemto_lib::network::send_response_message(
        stream, vemto_lib::message::create_success_response("Daemon is shutting down"));
    auto sent = co_await std::move(sending);
    if (!sent) {
        co_return sent;
    }
    // The shutdown is recorded under the state lock, and the wake follows so its waiter acts on it
    // without waiting for some other event.
    auto locked = state.lock();
    scheduler::request_shutdown(context.execution, *locked, kind);
    context.execution.wake.notify();
    co_return vemto_lib::Result<void>{};
}

// The kinds served by a plain handler, one answer each.
DaemonResponse answer(ClientRequest::Add& add, const HandlerContext& context,
                      const StateHandle& state) {
    // Each overload only unpacks its kind and calls the handler; requests that handlers take by
    // value are moved out of the kind.
    return handle_add(context, state, std::move(add.request));
}
DaemonResponse answer(ClientRequest::Remove& remove, const HandlerContext& context,
                      const StateHandle& state) {
    return handle_remove(context, state, remove.task_ids);
}
DaemonResponse answer(ClientRequest::Switch& switching, const HandlerContext& context,
                      const StateHandle& state) {
    return handle_switch(context, state, switching.request);
}
DaemonResponse answer(ClientRequest::Stash& stash, const HandlerContext& context,
                      const StateHandle& state) {
    return handle_stash(context, state, stash.request);
}
DaemonResponse answer(ClientRequest::Enqueue& enqueue, const HandlerContext& context,
                      const StateHandle& state) {
    return handle_enqueue(context, state, enqueue.request);
}
// The edit request and restore handlers need only the state, not the context.
DaemonResponse answer(ClientRequest::EditRequest& edit, const HandlerContext&,
                      const StateHandle& state) {
    return handle_edit_request(state, edit.task_ids);
}
DaemonResponse answer(ClientRequest::EditRestore& restore, const HandlerContext&,
                      const StateHandle& state) {
    return handle_edit_restore(state, restore.task_ids);
}
DaemonResponse answer(ClientRequest::EditedTasks& edited, const HandlerContext& context,
                      const StateHandle& state) {
    return handle_edited_tasks(context, state, std::move(edited.tasks));
}
DaemonResponse answer(ClientRequest::Clean& clean, const HandlerContext& context,
                      const StateHandle& state) {
    return handle_clean(context, state, clean.request);
}
DaemonResponse answer(ClientRequest::Start& start, const HandlerContext& context,
                      const StateHandle& state) {
    return handle_start(context, state, std::move(start.request));
}
DaemonResponse answer(ClientRequest::Pause& pause, const HandlerContext& context,
                      const StateHandle& state) {
    return handle_pause(context, state, std::move(pause.request));
}
DaemonResponse answer(ClientRequest::Kill& kill, const HandlerContext& context,
                      const StateHandle& state) {
    return handle_kill(context, state, std::move(kill.request));
}
DaemonResponse answer(ClientRequest::Restart& restart, const HandlerContext& context,
                      const StateHandle& state) {
    return handle_restart(context, state, std::move(restart.request));
}
DaemonResponse answer(ClientRequest::Reset& reset, const HandlerContext& context,
                      const StateHandle& state) {
    return handle_reset(context, state, std::move(reset.request));
}
DaemonResponse answer(ClientRequest::Env& env, const HandlerContext& context,
                      const StateHandle& state) {
    return handle_env(context, state, std::move(env.request));
}
DaemonResponse answer(ClientRequest::Group& group, const HandlerContext& context,
                      const StateHandle& state) {
    return handle_group(context, state, std::move(group.request));
}
DaemonResponse answer(ClientRequest::Parallel& parallel, const HandlerContext& context,
                      const StateHandle& state) {
    return handle_parallel(context, state, std::move(parallel.request));
}
DaemonResponse answer(ClientRequest::Log& log, const HandlerContext& context,
                      const StateHandle& state) {
    return handle_log(context, state, std::move(log.request));
}

using Served = asio::awaitable<vemto_lib::Result<void>>;

// A kind served by a plain handler: its one answer goes back as it is.
template <typename Kind>
requires requires(Kind& kind, const HandlerContext& context, const StateHandle& state) {
    // The constraint makes this template viable only for kinds that have an answer overload; the
    // kinds below that write to the stream themselves never match it.
    answer(kind, context, state);
}
Served serve(Kind& kind, ClientStream& stream, const HandlerContext& context,
             const StateHandle& state) {
    // The handler runs to completion while the argument is evaluated, so its locking and saving
    // are done before the first byte is sent.
    auto sending = vemto_lib::network::send_response_message(stream, answer(kind, context, state));
    co_return co_await std::move(sending);
}

// The kinds that talk to the stream themselves.
Served serve(ClientRequest::DaemonShutdown& shutdown, ClientStream& stream,
             const HandlerContext& context, const StateHandle& state) {
    auto answering = handle_daemon_shutdown(shutdown.kind, stream, context, state);
    co_return co_await std::move(answering);
}

Served serve(ClientRequest::Status&, ClientStream& stream, const HandlerContext& context,
             const StateHandle& state) {
    // The buffer taken from context.status_buffer is given back once the send finishes, whether or
    // not it succeeded, so the next status request can take it again.
    auto answer = encode_status_answer(state, context.status_buffer->take());
    if (!answer) {
        co_return std::unexpected(std::move(answer).error());
    }
    auto sending = vemto_lib::network::send_framed_bytes(stream, *answer);
    auto sent = co_await std::move(sending);
    context.status_buffer->give_back(std::move(*answer));
    co_return sent;
}

Served serve(ClientRequest::Send& send, ClientStream& stream, const HandlerContext&,
             const StateHandle& state) {
    // The handler gets a probe that checks the socket's native handle for a closed peer, so it can
    // stop its work once the client has gone.
    auto writing = handle_send(state, std::move(send.request), [&stream] {
        return vemto_lib::platform::peer_has_closed(stream.next_layer().native_handle());
    });
    auto answer = co_await std::move(writing);
    // An empty answer from the send handler is taken to mean the client left: it becomes a
    // connection error, and nothing is sent.
    if (!answer) {
        co_return std::unexpected(LibraryError::Connection{"Client went away"});
    }
    auto sending = vemto_lib::network::send_response_message(stream, std::move(*answer));
    co_return co_await std::move(sending);
}

Served serve(ClientRequest::Stream& follow, ClientStream& stream, const HandlerContext& context,
             const StateHandle& state) {
    // Following writes log output straight to the client, with logs found under the shared
    // configuration's directory; only the final answer goes through the normal response path.
    auto following = follow_task_log(
        stream, state, vemto_lib::settings::vemto_directory_path(context.configuration.shared),
        std::move(follow.request));
    auto final_answer = co_await std::move(following);
    if (!final_answer) {
        co_return std::unexpected(std::move(final_answer).error());
    }
    auto sending = vemto_lib::network::send_response_message(stream, std::move(*final_answer));
    co_return co_await std::move(sending);
}

}  // namespace

asio::awaitable<vemto_lib::Result<void>> dispatch_request(ClientRequest request,
                                                          ClientStream& stream,
                                                          const HandlerContext& context,
                                                          const StateHandle& state) {
    // Every kind has its `serve`: a kind without one does not compile.
    auto serving = std::visit([&](auto& kind) { return serve(kind, stream, context, state); },
                              request.variant);
    // For shutdown, status, send and stream, the non-template serve is chosen, since the template
    // has no answer overload for them.
    co_return co_await std::move(serving);
}

asio::awaitable<vemto_lib::Result<void>> client_message_loop(ClientStream& stream,
                                                             StateHandle state,
                                                             HandlerContext context) {
    // Requests are read through the acknowledging wrapper, while answers are written to the raw
    // stream.
    network::AcknowledgingStream acknowledging(stream);
    while (true) {
        auto request = co_await vemto_lib::network::receive_request(acknowledging);
        if (request) {
            // Each request is served to the end before the next is read, so one client's requests
            // never overlap.
            auto serving = dispatch_request(std::move(*request), stream, context, state);
            auto served = co_await std::move(serving);
            // A failed serve, such as a send on a closed socket, ends the loop with that error.
            if (!served) {
                co_return served;
            }
            continue;
        }
        const LibraryError& error = request.error();
        // An empty payload is how a closed connection shows up here, so it ends the loop without
        // an error.
        if (error.is<LibraryError::EmptyPayload>()) {
            vemto_lib::logging::logger_for("vemto::daemon::network::socket")
                ->debug("Client went away");
            co_return vemto_lib::Result<void>{};
        }
        // A message that could not be decoded gets a failure answer naming the problem, and the
        // loop then stops instead of reading further.
        if (const auto* malformed =
                std::get_if<LibraryError::MessageDeserialization>(&error.variant)) {
            auto sending = vemto_lib::network::send_response_message(
                stream, vemto_lib::message::create_failure_response(
                            fmt::format("Failed to deserialize message: {}", malformed->text)));
            co_return co_await std::move(sending);
        }
        // Any other receive error goes to the caller unchanged.
        co_return std::unexpected(std::move(request).error());
    }
}

}  // namespace vemto::daemon::requests
