#include "requests/dispatch.hpp"

#include <fmt/format.h>

#include "network/gcc_coroutines.hpp"
#include "requests/add.hpp"
#include "requests/handler_frame.hpp"
#include "scheduler/shutdown.hpp"
#include "vemto_lib/logging/logger.hpp"
#include "vemto_lib/network/protocol.hpp"

namespace vemto::daemon::requests {
namespace {

using vemto_lib::error::LibraryError;
using vemto_lib::message::ClientRequest;

// The answer to a request whose handler this daemon does not have yet.
DaemonResponse not_supported(const ClientRequest& request) {
    return vemto_lib::message::create_failure_response(
        fmt::format("The {} request is not supported by this daemon yet.",
                    vemto_lib::message::client_request_kind_names[request.variant.index()]));
}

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
    co_return vemto_lib::Result<void>{};
}

DaemonResponse handle(ClientRequest& request, const HandlerContext& context,
                      const StateHandle& state) {
    if (auto* add = std::get_if<ClientRequest::Add>(&request.variant)) {
        return handle_add(context, state, std::move(add->request));
    }
    if (std::holds_alternative<ClientRequest::Status>(request.variant)) {
        return handle_status(state);
    }
    return not_supported(request);
}

}  // namespace

asio::awaitable<vemto_lib::Result<void>> dispatch_request(ClientRequest request,
                                                          ClientStream& stream,
                                                          const HandlerContext& context,
                                                          const StateHandle& state) {
    if (const auto* shutdown = std::get_if<ClientRequest::DaemonShutdown>(&request.variant)) {
        co_return co_await handle_daemon_shutdown(shutdown->kind, stream, context, state);
    }
    auto sending =
        vemto_lib::network::send_response_message(stream, handle(request, context, state));
    co_return co_await std::move(sending);
}

asio::awaitable<vemto_lib::Result<void>> client_message_loop(ClientStream& stream,
                                                             StateHandle state,
                                                             HandlerContext context) {
    while (true) {
        auto request = co_await vemto_lib::network::receive_request(stream);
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
