#pragma once

#include <vector>

#include "requests/handler_context.hpp"
#include "requests/handler_frame.hpp"
#include "vemto_lib/message/request.hpp"

// Deleting tasks that do not run, with their log files. Neither request removes a task that an
// unfinished task still waits for, unless that task goes too. Both save at once.
namespace vemto::daemon::requests {

// Removes the listed Locked, Stashed, Queued and Done tasks that may go together; names the others
// as failed.
DaemonResponse handle_remove(const HandlerContext& context, const StateHandle& state,
                             const std::vector<TaskId>& task_ids);

// Removes the Done tasks no unfinished task depends on, only the successful ones and only those of
// one group when the request says so.
DaemonResponse handle_clean(const HandlerContext& context, const StateHandle& state,
                            const vemto_lib::message::CleanRequest& request);

}  // namespace vemto::daemon::requests
