#pragma once

#include <asio/awaitable.hpp>

#include "network/tls.hpp"
#include "requests/handler_context.hpp"
#include "state/state_handle.hpp"
#include "vemto_lib/error/library_error.hpp"
#include "vemto_lib/message/request.hpp"

namespace vemto::daemon::requests {

using network::ClientStream;
using state::StateHandle;

// Serves one client's requests, one at a time, until the client goes away, sends a frame that
// is no request, or an answer cannot be sent.
asio::awaitable<vemto_lib::Result<void>> client_message_loop(ClientStream& stream,
                                                             StateHandle state,
                                                             HandlerContext context);

// Calls the handler of the request's kind and sends its answer.
asio::awaitable<vemto_lib::Result<void>> dispatch_request(vemto_lib::message::ClientRequest request,
                                                          ClientStream& stream,
                                                          const HandlerContext& context,
                                                          const StateHandle& state);

}  // namespace vemto::daemon::requests
