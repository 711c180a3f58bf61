#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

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

// Callback processes started and not yet seen to end, in the order they were started.
using CallbackProcesses = std::vector<std::unique_ptr<CallbackProcess>>;

}  // namespace vemto::daemon::platform
