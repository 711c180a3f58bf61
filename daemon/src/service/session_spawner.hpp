#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "errors/error_report.hpp"
#include "platform/login_sessions.hpp"
#include "service/unit_file.hpp"

namespace vemto::daemon::service {

using Clock = std::chrono::steady_clock;

// How long a daemon may take to end after SIGTERM before it is killed.
inline constexpr std::chrono::seconds daemon_end_grace{10};

// Keeps one daemon running for the user logged on, as that user: starts it at a logon when none
// runs, ends it when its session ends or the service stops, and tells when one ended by itself.
// Every daemon keeps its own marks, so the end of an older one never touches a newer one.
class SessionSpawner {
  public:
    SessionSpawner(std::filesystem::path executable, LaunchOptions options);
    ~SessionSpawner();
    SessionSpawner(const SessionSpawner&) = delete;
    SessionSpawner& operator=(const SessionSpawner&) = delete;

    // A user logged on: remembered for a start unless a daemon runs for a live session.
    void logon(const platform::LoginSession& session);
    // The session that should get a daemon now; only once every earlier daemon has ended, so
    // that two never hold the user's files at once.
    std::optional<platform::LoginSession> take_waiting_logon();
    // Starts the daemon of `session` as the user `uid`.
    std::expected<void, errors::ErrorReport> start(const platform::LoginSession& session,
                                                   std::uint32_t uid);

    // The session ended: its daemon is asked to end, and its end does not stop the service.
    void logoff(const std::string& session_id, Clock::time_point now);
    // The service stops: every daemon is asked to end.
    void stop(Clock::time_point now);

    // Reaps ended daemons and kills those past their time to end.
    void check_daemons(Clock::time_point now);
    // When check_daemons next has something to kill.
    std::optional<Clock::time_point> next_deadline() const;

    // A daemon ended by itself (not by its session's end or the service's stop).
    bool dirty() const { return dirty_; }
    bool has_daemons() const { return !daemons_.empty(); }

  private:
    struct SpawnedDaemon {
        SpawnedDaemon(int pid, std::string session_id)
            : pid(pid), session_id(std::move(session_id)) {}

        int pid;
        std::string session_id;
        bool killed = false;
        bool session_ended = false;
        bool asked_to_end = false;
        // Until then it may end by itself; past it, it is killed.
        std::optional<Clock::time_point> kill_at;
    };

    // Asks the daemon to end and gives it its time.
    static void terminate(SpawnedDaemon& daemon, Clock::time_point now);

    std::filesystem::path executable_;
    LaunchOptions options_;
    std::vector<SpawnedDaemon> daemons_;
    std::optional<platform::LoginSession> waiting_;
    bool dirty_ = false;
};

}  // namespace vemto::daemon::service
