#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/process_spawn.hpp"

namespace vemto::daemon::platform {

// The owned handle of a started callback process. Releasing the handle neither waits for nor
// kills the process: callbacks run on independently of the daemon.
class CallbackProcess {
  public:
    virtual ~CallbackProcess() = default;

    virtual int pid() const = 0;

    // Non-blocking: nullopt while the process runs, its exit code once it has ended.
    virtual std::expected<std::optional<int>, std::error_code> try_wait() = 0;
};

// Starts a callback as an ordinary child of the daemon: no session of its own, and whatever
// standard handles and working directory the request leaves unset are the daemon's.
std::expected<std::unique_ptr<CallbackProcess>, std::error_code> start_callback_process(
    const SpawnRequest& request);

// Callback processes started and not yet seen to end, in the order they were started.
using CallbackProcesses = std::vector<std::unique_ptr<CallbackProcess>>;

}  // namespace vemto::daemon::platform
