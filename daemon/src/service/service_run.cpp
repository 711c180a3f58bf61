/*
 * Runs the service: it takes over the signals, checks that it may change users, connects to the
 * login manager and starts a daemon for a user already at the console. Each later round waits for
 * a stop signal, a login-manager change or the next kill deadline, then passes logons and logoffs
 * to the SessionSpawner, reaps daemons and starts one for a waiting logon. A stop request, a lost
 * login manager or a daemon ending on its own switches the loop to stopping. From then on it runs
 * only until every daemon has been reaped.
 */
#include "service/service_run.hpp"

#include <fmt/format.h>

#include "platform/login_sessions.hpp"
#include "platform/own_executable.hpp"
#include "platform/service_notify.hpp"
#include "platform/service_signals.hpp"
#include "platform/thread_name.hpp"
#include "platform/user_account.hpp"
#include "service/manager_error.hpp"
#include "service/session_spawner.hpp"
#include "vemto_lib/logging/logger.hpp"

namespace vemto::daemon::service {
namespace {

using errors::ErrorReport;

constexpr std::string_view log_target = "vemto::daemon::service";

vemto_lib::logging::Logger logger() {
    return vemto_lib::logging::logger_for(log_target);
}

// A failed notification is only logged; the service goes on either way.
void report_status(const std::string& status) {
    if (auto sent = platform::notify_service_manager(status); !sent) {
        logger()->warn("Failed to report {} to the service manager: {}", status,
                       sent.error().message());
    }
}

// A failed start leaves the service running without a daemon until the next logon.
void start_waiting_daemon(SessionSpawner& spawner, platform::LoginSessions& sessions) {
    // Nothing is taken while any daemon is still listed, even one already asked to end, so a new
    // daemon starts only after the old one has been reaped.
    auto session = spawner.take_waiting_logon();
    if (!session) {
        return;
    }
    auto uid = sessions.session_user(*session);
    // A failed user lookup becomes the same kind of error as a failed start, so either one is
    // logged once below.
    auto started = uid ? spawner.start(*session, *uid)
                       : std::unexpected(manager_call_error(uid.error()));
    if (!started) {
        logger()->error("spawner failed: {}", started.error().multi_line());
    }
}

// Only a user's own session gets a daemon: a greeter, lock-screen or background session has
// nobody logged on behind it (its user is a system account, as the login screen's is), and taking
// it for a logon would leave the real user without a daemon.
bool is_user_session(platform::LoginSessions& sessions, const platform::LoginSession& session) {
    // A failed class lookup is logged and counts as not a user session, so that session gets no
    // daemon.
    auto session_class = sessions.session_class(session);
    if (!session_class) {
        logger()->error("spawner failed: {}",
                        manager_call_error(session_class.error()).multi_line());
        return false;
    }
    if (*session_class != "user") {
        logger()->debug("session {} of class {} is not a user's: no daemon for it", session.id,
                        *session_class);
        return false;
    }
    return true;
}

void remember_console_session(SessionSpawner& spawner, platform::LoginSessions& sessions) {
    // The lookup yields no session when nobody is at the console, and then nothing is remembered
    // and nothing is logged.
    auto console = sessions.console_session();
    if (!console) {
        logger()->error("spawner failed: {}", manager_call_error(console.error()).multi_line());
    } else if (*console && is_user_session(sessions, **console)) {
        spawner.logon(**console);
    }
}

}  // namespace

std::expected<void, ErrorReport> run_as_service(const LaunchOptions& options) {
    platform::name_current_thread("service");
    // Before anything could start a thread that would take the signals instead.
    auto signals = platform::ServiceSignals::take_over();
    if (!signals) {
        return std::unexpected(ErrorReport(signals.error().message())
                                   .context("Failed to start service: taking over its signals"));
    }
    // Without the right to change users every logon would fail to start a daemon while the
    // service looked healthy.
    if (auto allowed = platform::may_change_user(); !allowed) {
        report_status("STOPPING=1");
        return std::unexpected(
            ErrorReport(fmt::format("failed to set privileges: {}",
                                    ErrorReport::from(allowed.error()).message()))
                .context("Failed to start service"));
    }
    auto executable = platform::own_executable_path();
    if (!executable) {
        return std::unexpected(
            ErrorReport("Failed to start service: cannot find the running executable"));
    }
    auto sessions = platform::LoginSessions::connect();
    if (!sessions) {
        return std::unexpected(
            manager_call_error(sessions.error()).context("Failed to start service"));
    }
    if (!platform::service_manager_listens()) {
        logger()->info("Not started by the service manager: running in the foreground");
    }

    SessionSpawner spawner(std::move(*executable), options);
    // A user already logged on gets a daemon before READY is reported, without waiting for a logon
    // event.
    remember_console_session(spawner, *sessions);
    start_waiting_daemon(spawner, *sessions);
    report_status("READY=1");

    // Each of these flags only ever goes from false to true.
    bool stopping = false;
    bool stop_requested = false;
    bool bus_lost = false;
    while (!stopping || spawner.has_daemons()) {
        // The stop is started only once, and continue goes straight back to the loop condition, so
        // with no daemons left the loop ends without another wait.
        if (!stopping && (stop_requested || spawner.dirty())) {
            logger()->info("shutting down service");
            report_status("STOPPING=1");
            spawner.stop(Clock::now());
            stopping = true;
            continue;
        }
        if (!stopping) {
            logger()->debug("spawner wait()");
        }
        // Once the bus is lost the sessions are no longer watched. The deadline is the earliest
        // pending kill, so a daemon past its grace is killed on time. A failed wait counts as a
        // stop request.
        auto wake = signals->wait(bus_lost ? nullptr : &*sessions, spawner.next_deadline());
        if (!wake) {
            logger()->error("Waiting for service events failed: {}", wake.error().message());
            stop_requested = true;
        } else if (wake->stop_requested) {
            logger()->debug("event stop");
            stop_requested = true;
        }
        auto changes = bus_lost ? std::vector<platform::SessionChange>{}
                                : sessions->take_changes();
        // After the bus is lost no changes are read. A failed read marks the bus lost and requests
        // a stop, and it leaves an empty list so that the loop below does nothing.
        if (!changes) {
            logger()->error("Lost the login manager: {}",
                            manager_call_error(changes.error()).multi_line());
            stop_requested = bus_lost = true;
            changes.emplace();
        }
        for (const platform::SessionChange& change : *changes) {
            // Logons go through is_user_session. Logoffs are passed on for every session, and the
            // spawner ignores an id it has no daemon or waiting logon for.
            if (change.kind == platform::SessionChange::Kind::logon) {
                logger()->debug("event login");
                if (is_user_session(*sessions, change.session)) {
                    spawner.logon(change.session);
                }
            } else {
                logger()->debug("event logoff");
                spawner.logoff(change.session.id, Clock::now());
            }
        }
        // Every round reaps ended daemons and sends SIGKILL to any whose grace has run out. A
        // daemon that ended on its own marks the spawner dirty, which the next round turns into a
        // stop.
        spawner.check_daemons(Clock::now());
        // While stopping, no new daemon is started, so only reaping remains.
        if (!stopping) {
            start_waiting_daemon(spawner, *sessions);
        }
    }
    return {};
}

}  // namespace vemto::daemon::service
