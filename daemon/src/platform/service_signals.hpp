#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <system_error>

#include "platform/login_sessions.hpp"
#include "vemto_lib/platform/file.hpp"

namespace vemto::daemon::platform {

// What ended one wait of the service.
struct ServiceWake {
    // The service manager (or anyone) asked the service to stop.
    bool stop_requested = false;
    // A child process may have ended.
    bool child_changed = false;
};

// Takes the service's stop requests (SIGTERM, and SIGINT, SIGHUP and SIGQUIT alike) and child ends
// (SIGCHLD) out of signal handling, so that one loop waits for them together with the login
// manager's messages.
class ServiceSignals {
  public:
    // Blocks these signals for the calling thread; call it before any other thread starts.
    static std::expected<ServiceSignals, std::error_code> take_over();

    // Waits until a signal comes, `sessions` (when given) has messages, or `deadline` passes.
    std::expected<ServiceWake, std::error_code> wait(
        const LoginSessions* sessions,
        std::optional<std::chrono::steady_clock::time_point> deadline);

  private:
    explicit ServiceSignals(vemto_lib::platform::UniqueFd fd) : fd_(std::move(fd)) {}

    vemto_lib::platform::UniqueFd fd_;
};

}  // namespace vemto::daemon::platform
