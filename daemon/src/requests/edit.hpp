#pragma once

#include <vector>

#include "requests/handler_context.hpp"
#include "requests/handler_frame.hpp"
#include "vemto_lib/message/editable_task.hpp"

// Editing a waiting task: lock it and hand out its editable fields, then either write the edited
// fields back or restore it unchanged. A locked task is not started, so the client edits what will
// run.
namespace vemto::daemon::requests {

// Locks each listed Stashed or Queued task and answers their editable fields in the request's
// order. Stops at the first id that cannot be edited; the tasks locked before it stay locked.
DaemonResponse handle_edit_request(const StateHandle& state, const std::vector<TaskId>& task_ids);

// Gives every listed locked task its previous status back; the answer names every id that was
// not locked or does not exist.
DaemonResponse handle_edit_restore(const StateHandle& state, const std::vector<TaskId>& task_ids);

// Unlocks each task with its edited command (alias-expanded anew), path, label and priority,
// saving after each. Stops at the first task that is gone or no longer locked.
DaemonResponse handle_edited_tasks(const HandlerContext& context, const StateHandle& state,
                                   std::vector<vemto_lib::message::EditableTask> tasks);

}  // namespace vemto::daemon::requests
