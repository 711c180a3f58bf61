#pragma once

#include <expected>
#include <memory>
#include <system_error>

#include "platform/process_spawn.hpp"
#include "platform/task_child.hpp"

namespace vemto::daemon::platform {

// Starts a task's process as the leader of a process tree of its own (a new session), with a
// new pipe as its standard input whose writing end stays with the returned handle. The
// request's `stdin_fd` and `own_session` are set here.
std::expected<std::unique_ptr<vemto::daemon::platform::TaskChild>, std::error_code>
start_task_process(SpawnRequest request);

// The error a kill reports when the tree's leader had already ended by itself.
std::error_code already_ended_error();

}  // namespace vemto::daemon::platform
