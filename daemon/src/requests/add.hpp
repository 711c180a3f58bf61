#pragma once

#include "requests/handler_context.hpp"
#include "requests/handler_frame.hpp"
#include "vemto_lib/message/request.hpp"

namespace vemto::daemon::requests {

// Creates the task as Queued, or Stashed when asked or when it has an enqueue time, under the
// next free id, saves the state and starts it at once when the client asked for that.
DaemonResponse handle_add(const HandlerContext& context, const StateHandle& state,
                          vemto_lib::message::NewTaskRequest request);

}  // namespace vemto::daemon::requests
