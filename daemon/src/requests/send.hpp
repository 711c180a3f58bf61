#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <optional>

#include "requests/handler_frame.hpp"
#include "vemto_lib/message/request.hpp"

namespace vemto::daemon::requests {

// How often a Send that waits on its task checks whether its client is still there.
inline constexpr std::chrono::milliseconds send_client_check_interval{500};

// Writes the input, whole and unchanged, to the standard input of a running or paused task,
// and answers once every byte is written. The state lock is held only to find the task's
// process, and the write waits on the event loop: a task that does not read its input delays no
// one but this client and holds no thread. Sends to one task take turns. When `client_gone`
// says the client has left meanwhile, the rest of the input is dropped and there is no answer.
asio::awaitable<std::optional<DaemonResponse>> handle_send(const StateHandle& state,
                                                           vemto_lib::message::SendRequest request,
                                                           std::function<bool()> client_gone);

}  // namespace vemto::daemon::requests
