#pragma once

#include <expected>
#include <memory>
#include <system_error>

#include "daemon/process_handler/task_child.hpp"
#include "platform/process_spawn.hpp"

namespace vemto::platform {

// Starts a task's process as the leader of a process tree of its own (a new session), with a
// new pipe as its standard input whose writing end stays with the returned handle. The
// request's `stdin_fd` and `own_session` are set here.
std::expected<std::unique_ptr<daemon::TaskChild>, std::error_code> start_task_process(
    SpawnRequest request);

// The error a kill reports when the tree's leader had already ended by itself.
std::error_code already_ended_error();

}  // namespace vemto::platform
