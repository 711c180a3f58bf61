#pragma once

#include "requests/handler_context.hpp"
#include "requests/handler_frame.hpp"
#include "vemto_lib/message/request.hpp"

namespace vemto::daemon::requests {

// Adds, removes or lists groups. Every group keeps exactly one worker pool under its name: a
// group is added with an empty pool and removed only together with its empty pool.
DaemonResponse handle_group(const HandlerContext& context, const StateHandle& state,
                            vemto_lib::message::GroupRequest request);

// Sets a group's limit of tasks that run at once (0: none), on disk before it is answered.
// Running tasks are left alone; the next pass of the task handler starts by the new limit.
DaemonResponse handle_parallel(const HandlerContext& context, const StateHandle& state,
                               vemto_lib::message::ParallelRequest request);

// Sets or removes one environment variable of a stashed or queued task.
DaemonResponse handle_env(const HandlerContext& context, const StateHandle& state,
                          vemto_lib::message::EnvRequest request);

}  // namespace vemto::daemon::requests
