#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_bus.hpp"

namespace vemto::daemon::platform {

// One logon session as the login manager (systemd-logind) names it.
struct LoginSession {
    std::string id;
    std::string object_path;
};

struct SessionChange {
    enum class Kind { logon, logoff };
    Kind kind;
    LoginSession session;
};

// What a wait for the login manager's messages watches.
struct BusWait {
    int fd;
    short events;
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

// The login manager on the system bus, listening for logons and logoffs from the moment it is
// connected.
class LoginSessions {
  public:
    static std::expected<LoginSessions, BusError> connect();
    LoginSessions(LoginSessions&&) noexcept;
    LoginSessions& operator=(LoginSessions&&) noexcept;
    ~LoginSessions();

    // The active session of the console seat ("seat0"); nothing when no one is logged on there.
    std::expected<std::optional<LoginSession>, BusError> console_session();
    // The user id the session belongs to.
    std::expected<std::uint32_t, BusError> session_user(const LoginSession& session);
    // What the session is for: "user", "greeter", "lock-screen", "background", ...
    std::expected<std::string, BusError> session_class(const LoginSession& session);

    // Handles every message that has arrived and returns the logons and logoffs among them, in
    // their order. An error means the connection is lost.
    std::expected<std::vector<SessionChange>, BusError> take_changes();
    // What to wait on until take_changes has something to do.
    BusWait wait_request() const;

  private:
    struct Connection;
    explicit LoginSessions(std::unique_ptr<Connection> connection);

    std::unique_ptr<Connection> connection_;
};

}  // namespace vemto::daemon::platform
