#pragma once

#include "requests/handler_context.hpp"
#include "requests/handler_frame.hpp"
#include "vemto_lib/message/request.hpp"

// Requests that start, pause and kill running and waiting work through task execution.
namespace vemto::daemon::requests {

// Resumes a group or every group, or starts or resumes the listed tasks that are stashed,
// queued or paused; a listed task the start routine does not start (none while a shutdown is
// pending) is answered as one the command failed for. The start routine saves.
DaemonResponse handle_start(const HandlerContext& context, const StateHandle& state,
                            vemto_lib::message::StartRequest request);

// Pauses a group or every group and suspends their running tasks, or suspends the listed
// running tasks; with `wait`, running tasks run on to their end. Saved at once.
DaemonResponse handle_pause(const HandlerContext& context, const StateHandle& state,
                            vemto_lib::message::PauseRequest request);

// Kills or signals the selected tasks through the kill routine, which saves.
DaemonResponse handle_kill(const HandlerContext& context, const StateHandle& state,
                           vemto_lib::message::KillRequest request);

}  // namespace vemto::daemon::requests
