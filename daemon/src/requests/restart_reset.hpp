#pragma once

#include "requests/handler_context.hpp"
#include "requests/handler_frame.hpp"
#include "vemto_lib/message/request.hpp"

// Requests that put finished tasks back in the queue and that clear whole groups.
namespace vemto::daemon::requests {

// Puts the listed Done tasks back as Queued (or Stashed), in place, with their new command,
// path, label and priority; with `start_immediately` starts exactly those. The restart is on
// disk before it is answered or anything starts.
DaemonResponse handle_restart(const HandlerContext& context, const StateHandle& state,
                              vemto_lib::message::RestartRequest request);

// Marks the groups for reset and kills their tasks; the task handler removes the groups' tasks
// once their processes are gone. Every named group must exist.
DaemonResponse handle_reset(const HandlerContext& context, const StateHandle& state,
                            vemto_lib::message::ResetRequest request);

}  // namespace vemto::daemon::requests
