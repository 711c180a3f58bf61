#pragma once

#include <asio/awaitable.hpp>

#include "requests/handler_frame.hpp"
#include "vemto_lib/message/request.hpp"

namespace vemto::daemon::requests {

// Writes the input, whole and unchanged, to the standard input of a running or paused task,
// and answers once every byte is written. The state lock is held only to find the task's
// process: a task that does not read its input delays no one but this client. Sends to one
// task take turns.
asio::awaitable<DaemonResponse> handle_send(const StateHandle& state,
                                            vemto_lib::message::SendRequest request);

}  // namespace vemto::daemon::requests
