/*
 * Keeps the daemons the service started, each tied to a login session, and decides when a new one
 * may start and how running ones end. The service loop reports logons and logoffs and takes a
 * waiting logon only once no daemon is listed, then starts it as that session's user. Ending a
 * daemon sends SIGTERM once and sets a kill time a grace period later. check_daemons reaps ended
 * daemons and sends SIGKILL once that time passes, and next_deadline gives the loop the earliest
 * such time.
 */
#include "service/session_spawner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include "platform/process_spawn.hpp"
#include "platform/process_tree.hpp"
#include "platform/user_account.hpp"
#include "vemto_lib/logging/logger.hpp"

namespace vemto::daemon::service {
namespace {

constexpr std::string_view log_target = "vemto::daemon::service";

vemto_lib::logging::Logger logger() {
    return vemto_lib::logging::logger_for(log_target);
}

// Only what a login would give the user: nothing of the service's own environment.
std::vector<std::string> user_environment(const platform::UserAccount& account) {
    // Everything comes from the account alone, apart from a fixed PATH: for uid 1000 the runtime
    // directory is /run/user/1000.
    return {
        "HOME=" + account.home,
        "USER=" + account.name,
        "LOGNAME=" + account.name,
        "SHELL=" + account.shell,
        "PATH=/usr/local/bin:/usr/bin:/bin",
        fmt::format("XDG_RUNTIME_DIR=/run/user/{}", account.identity.uid),
    };
}

}  // namespace

SessionSpawner::SessionSpawner(std::filesystem::path executable, LaunchOptions options)
    : executable_(std::move(executable)), options_(std::move(options)) {}

SessionSpawner::~SessionSpawner() {
    // Only reached when the service ends without having stopped its daemons (an error): none
    // may outlive it.
    for (const SpawnedDaemon& daemon : daemons_) {
        // Each daemon is killed outright and polled every millisecond until it has ended, one
        // daemon after another.
        platform::signal_processes({daemon.pid}, SIGKILL);
        while (!platform::child_has_ended(daemon.pid)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

void SessionSpawner::logon(const platform::LoginSession& session) {
    // Only a daemon that is neither being stopped nor left by its session counts as running. While
    // one runs, a logon is ignored; otherwise the latest logon replaces any waiting one.
    const bool running = std::ranges::any_of(
        daemons_, [](const SpawnedDaemon& daemon) { return !daemon.killed && !daemon.session_ended; });
    if (!running) {
        logger()->debug("event login: spawning");
        waiting_ = session;
    }
}

std::optional<platform::LoginSession> SessionSpawner::take_waiting_logon() {
    if (!daemons_.empty()) {
        return std::nullopt;
    }
    return std::exchange(waiting_, std::nullopt);
}

std::expected<void, errors::ErrorReport> SessionSpawner::start(
    const platform::LoginSession& session, std::uint32_t uid) {
    auto account = platform::find_user_account(uid);
    if (!account) {
        return std::unexpected(errors::ErrorReport(account.error()));
    }
    platform::SpawnRequest request;
    request.program = executable_.string();
    request.arguments = daemon_options(options_);
    request.environment = user_environment(*account);
    request.working_directory = "/";
    request.own_session = true;
    request.identity = account->identity;
    auto pid = platform::spawn_process(request);
    if (!pid) {
        return std::unexpected(
            errors::ErrorReport(pid.error().message())
                .context(fmt::format("starting the daemon as user {} ({})", account->name, uid)));
    }
    logger()->debug("spawned daemon {} for session {} of user {}", *pid, session.id, uid);
    // The daemon is listed only after the spawn succeeded, so a failed start leaves the list as it
    // was and take_waiting_logon free for the next logon.
    daemons_.push_back(SpawnedDaemon{*pid, session.id});
    return {};
}

void SessionSpawner::terminate(SpawnedDaemon& daemon, Clock::time_point now) {
    // Only the first call signals and sets kill_at, so a logoff followed by stop keeps the first
    // grace deadline instead of pushing it back.
    if (!daemon.asked_to_end) {
        daemon.asked_to_end = true;
        platform::signal_processes({daemon.pid}, SIGTERM);
        daemon.kill_at = now + daemon_end_grace;
    }
}

void SessionSpawner::logoff(const std::string& session_id, Clock::time_point now) {
    // A session that ends before its daemon started loses its waiting logon. session_ended keeps a
    // daemon's end from marking the spawner dirty.
    if (waiting_ && waiting_->id == session_id) {
        waiting_.reset();
    }
    for (SpawnedDaemon& daemon : daemons_) {
        if (daemon.session_id == session_id) {
            daemon.session_ended = true;
            terminate(daemon, now);
        }
    }
}

void SessionSpawner::stop(Clock::time_point now) {
    // Marking every daemon killed keeps its end from being logged with a code or from marking the
    // spawner dirty. Dropping the waiting logon means no new daemon starts.
    waiting_.reset();
    for (SpawnedDaemon& daemon : daemons_) {
        daemon.killed = true;
        terminate(daemon, now);
        logger()->debug("stop() killed");
    }
}

void SessionSpawner::check_daemons(Clock::time_point now) {
    std::erase_if(daemons_, [&](const SpawnedDaemon& daemon) {
        const auto reaped = platform::reap_child(daemon.pid, platform::Reap::if_ended);
        // The reap succeeded and nothing had ended: the daemon is still running and stays listed.
        if (reaped && !*reaped) {
            return false;
        }
        // Otherwise the end would go unexplained: a failed start-up or a kill from outside ends
        // the service with nothing else in its log. An error means it is no child of ours any
        // longer, its code lost.
        if (!daemon.killed) {
            logger()->debug("spawner code {}", reaped ? platform::exit_code_of(**reaped) : 0);
        }
        if (!daemon.killed && !daemon.session_ended) {
            logger()->debug("service storing dirty true");
            dirty_ = true;
        }
        return true;
    });
    for (SpawnedDaemon& daemon : daemons_) {
        // kill_at is cleared after the SIGKILL, so each daemon gets it at most once and then drops
        // out of next_deadline.
        if (daemon.kill_at && *daemon.kill_at <= now) {
            platform::signal_processes({daemon.pid}, SIGKILL);
            daemon.kill_at.reset();
        }
    }
}

// Earliest kill time among the listed daemons, or none when no daemon has one.
std::optional<Clock::time_point> SessionSpawner::next_deadline() const {
    std::optional<Clock::time_point> next;
    for (const SpawnedDaemon& daemon : daemons_) {
        if (daemon.kill_at && (!next || *daemon.kill_at < *next)) {
            next = daemon.kill_at;
        }
    }
    return next;
}

}  // namespace vemto::daemon::service
