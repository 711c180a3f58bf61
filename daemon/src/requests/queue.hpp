#pragma once

#include <string>

#include "requests/handler_context.hpp"
#include "requests/handler_frame.hpp"
#include "vemto_lib/message/request.hpp"
#include "vemto_lib/settings/client_section.hpp"
#include "vemto_lib/time/date_time.hpp"

// Moving waiting tasks in and out of the queue without touching processes. Each change is on disk
// before it is answered.
namespace vemto::daemon::requests {

// The local time in the client's `status_time_format` when it falls on today's local date, else
// in its `status_datetime_format`, both strftime formats. A format that writes nothing, or more
// than a time text needs, gives the RFC 3339 text, so a bad client setting never costs an answer.
std::string format_date_time(const vemto_lib::settings::ClientSection& client,
                             const vemto_lib::time::DateTime& time);

// Stashes the selected Queued or Locked tasks, with the request's enqueue time or none.
DaemonResponse handle_stash(const HandlerContext& context, const StateHandle& state,
                            const vemto_lib::message::StashRequest& request);

// Queues the selected Stashed or Locked tasks now, or stashes them until the request's time.
DaemonResponse handle_enqueue(const HandlerContext& context, const StateHandle& state,
                              const vemto_lib::message::EnqueueRequest& request);

// Exchanges the ids of two Queued or Stashed tasks and rewrites every dependency so that it
// still names the same task.
DaemonResponse handle_switch(const HandlerContext& context, const StateHandle& state,
                             const vemto_lib::message::SwitchRequest& request);

}  // namespace vemto::daemon::requests
