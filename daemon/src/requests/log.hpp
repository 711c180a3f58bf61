#pragma once

#include "requests/handler_context.hpp"
#include "requests/handler_frame.hpp"
#include "vemto_lib/message/request.hpp"

namespace vemto::daemon::requests {

// The selected tasks, each with its log compressed when asked (whole, or its last lines). The
// state is copied under the lock and the logs are read after it is released, so a large log keeps
// nobody else waiting. A task without a log file (never started, or its log removed) is answered
// without output instead of failing the whole request.
DaemonResponse handle_log(const HandlerContext& context, const StateHandle& state,
                          vemto_lib::message::LogRequest request);

}  // namespace vemto::daemon::requests
