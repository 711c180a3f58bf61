#pragma once

#include <expected>
#include <mutex>
#include <string_view>
#include <system_error>

#include "vemto_lib/platform/file.hpp"

namespace vemto::daemon::platform {

// The writing end of a task's standard input. The task's handle and every write in flight share
// it, so a write can go on after the state lock is released and the descriptor stays open until
// the last writer is done with it.
class StdinPipe {
  public:
    explicit StdinPipe(vemto_lib::platform::UniqueFd write_end);

    // Blocks until every byte is written, in order. Writers take turns: the inputs of two
    // writers never interleave. A pipe whose reading end has gone answers the broken-pipe error
    // and never raises SIGPIPE.
    std::expected<void, std::error_code> write_all(std::string_view bytes);

  private:
    std::mutex turn_;
    vemto_lib::platform::UniqueFd write_end_;
};

}  // namespace vemto::daemon::platform
