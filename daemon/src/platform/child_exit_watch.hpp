#pragma once

#include <asio/any_io_executor.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <system_error>

namespace vemto::daemon::platform {

// Calls `on_exit` on the watch's executor soon after a child process of the daemon ended, until
// the watch is destroyed. Several ends may come as one call, and a child that stops or continues
// may cause a call too: the callee looks for itself what ended.
class ChildExitWatch {
  public:
    static std::expected<std::unique_ptr<ChildExitWatch>, std::error_code> start(
        asio::any_io_executor executor, std::function<void()> on_exit);

    ~ChildExitWatch();
    ChildExitWatch(const ChildExitWatch&) = delete;
    ChildExitWatch& operator=(const ChildExitWatch&) = delete;

    struct Listening;

  private:
    explicit ChildExitWatch(std::shared_ptr<Listening> listening);

    std::shared_ptr<Listening> listening_;
};

}  // namespace vemto::daemon::platform
