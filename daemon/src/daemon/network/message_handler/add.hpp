#pragma once

#include "daemon/network/message_handler/common.hpp"
#include "daemon/network/message_handler/handler_context.hpp"
#include "vemto_lib/message/request.hpp"

namespace vemto::daemon::network::message_handler {

// Creates the task as Queued, or Stashed when asked or when it has an enqueue time, under the
// next free id, saves the state and starts it at once when the client asked for that.
DaemonResponse handle_add(const HandlerContext& context, const StateHandle& state,
                          vemto_lib::message::NewTaskRequest request);

}  // namespace vemto::daemon::network::message_handler
