/*
 * Talks to systemd-logind on the system bus through sd-bus. connect opens the bus and subscribes
 * to the manager's SessionNew and SessionRemoved signals, whose handler record appends each one to
 * the Connection's changes list. take_changes drives sd_bus_process until nothing is pending and
 * hands that list back emptied. The property queries are synchronous calls on the same connection.
 * wait_request tells an outside poll loop which descriptor, events and deadline to wait on before
 * it calls take_changes again.
 */
#include <cstdint>
#include <utility>

#include "platform/bus_call_posix.hpp"
#include "platform/login_sessions.hpp"

namespace vemto::daemon::platform {
namespace {

constexpr const char* destination = "org.freedesktop.login1";
constexpr const char* manager_path = "/org/freedesktop/login1";
constexpr const char* manager_interface = "org.freedesktop.login1.Manager";
constexpr const char* console_seat_path = "/org/freedesktop/login1/seat/seat0";
constexpr const char* seat_interface = "org.freedesktop.login1.Seat";
constexpr const char* session_interface = "org.freedesktop.login1.Session";

}  // namespace

// Kept behind a unique_ptr so that its address never changes: both signal matches hold a raw
// pointer to it as their userdata, and moving a LoginSessions moves only the pointer.
struct LoginSessions::Connection {
    BusConnection bus;
    sd_bus_slot* logon_slot = nullptr;
    sd_bus_slot* logoff_slot = nullptr;
    std::vector<SessionChange> changes;

    // Unreferencing a slot removes its match before the members, bus among them, are destroyed, so
    // no handler can run on a half-destroyed Connection; a slot still null after connect failed
    // partway is accepted by sd_bus_slot_unref.
    ~Connection() {
        sd_bus_slot_unref(logon_slot);
        sd_bus_slot_unref(logoff_slot);
    }

    // Both signals carry the session's id and object path.
    template <SessionChange::Kind kind>
    static int record(sd_bus_message* message, void* self, sd_bus_error*) {
        const char* id = nullptr;
        const char* path = nullptr;
        // A signal whose body does not read as a string and an object path is dropped; returning 0
        // lets any other handler still see the message.
        if (sd_bus_message_read(message, "so", &id, &path) >= 0) {
            static_cast<Connection*>(self)->changes.push_back({kind, {id, path}});
        }
        return 0;
    }
};

LoginSessions::LoginSessions(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}
LoginSessions::LoginSessions(LoginSessions&&) noexcept = default;
LoginSessions& LoginSessions::operator=(LoginSessions&&) noexcept = default;
LoginSessions::~LoginSessions() = default;

std::expected<LoginSessions, BusError> LoginSessions::connect() {
    auto bus = open_system_bus();
    if (!bus) {
        return std::unexpected(bus.error());
    }
    auto connection = std::make_unique<Connection>();
    connection->bus = std::move(*bus);
    const struct {
        const char* member;
        sd_bus_message_handler_t handler;
        sd_bus_slot** slot;
    } subscriptions[] = {
        {"SessionNew", &Connection::record<SessionChange::Kind::logon>, &connection->logon_slot},
        {"SessionRemoved", &Connection::record<SessionChange::Kind::logoff>,
         &connection->logoff_slot},
    };
    for (const auto& subscription : subscriptions) {
        // Synchronous, so that no logon after connect() returns can be missed.
        if (const int result = sd_bus_match_signal(connection->bus.get(), subscription.slot,
                                                   destination, manager_path, manager_interface,
                                                   subscription.member, subscription.handler,
                                                   connection.get());
            result < 0) {
            // Returning here destroys the Connection, whose destructor drops the first match when
            // only the second failed.
            return std::unexpected(os_bus_error(result));
        }
    }
    return LoginSessions(std::move(connection));
}

std::expected<std::optional<LoginSession>, BusError> LoginSessions::console_session() {
    BusCallError error;
    BusMessage reply;
    // ActiveSession is a struct of the session id and its object path, read with the type (so).
    int result = sd_bus_get_property(connection_->bus.get(), destination, console_seat_path,
                                     seat_interface, "ActiveSession", error.get(), reply.out(),
                                     "(so)");
    if (result < 0) {
        return std::unexpected(error.take(result));
    }
    const char* id = nullptr;
    const char* path = nullptr;
    if (result = sd_bus_message_read(reply.get(), "(so)", &id, &path); result < 0) {
        return std::unexpected(os_bus_error(result));
    }
    // The seat names no session with an empty id and the root path.
    if (id == nullptr || *id == '\0') {
        return std::nullopt;
    }
    return LoginSession{id, path};
}

std::expected<std::uint32_t, BusError> LoginSessions::session_user(const LoginSession& session) {
    BusCallError error;
    BusMessage reply;
    int result = sd_bus_get_property(connection_->bus.get(), destination,
                                     session.object_path.c_str(), session_interface, "User",
                                     error.get(), reply.out(), "(uo)");
    if (result < 0) {
        return std::unexpected(error.take(result));
    }
    std::uint32_t uid = 0;
    // The user's object path is read only to match the (uo) signature and is then discarded.
    const char* user_path = nullptr;
    if (result = sd_bus_message_read(reply.get(), "(uo)", &uid, &user_path); result < 0) {
        return std::unexpected(os_bus_error(result));
    }
    return uid;
}

std::expected<std::string, BusError> LoginSessions::session_class(const LoginSession& session) {
    return string_property(connection_->bus.get(), destination, session.object_path.c_str(),
                           session_interface, "Class");
}

std::expected<std::vector<SessionChange>, BusError> LoginSessions::take_changes() {
    while (true) {
        // A positive result means a message was handled and more may be waiting; looping until 0
        // drains everything already received, each signal landing in changes through record.
        const int result = sd_bus_process(connection_->bus.get(), nullptr);
        if (result < 0) {
            return std::unexpected(os_bus_error(result));
        }
        if (result == 0) {
            break;
        }
    }
    // The list is handed back and left empty, so no change is returned twice.
    return std::exchange(connection_->changes, {});
}

BusWait LoginSessions::wait_request() const {
    sd_bus* bus = connection_->bus.get();
    BusWait wait{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), std::nullopt};
    std::uint64_t until_microseconds = 0;
    // UINT64_MAX means sd-bus needs no timeout, and a failed query is treated the same: the
    // deadline stays empty. A value of 5000000 becomes a deadline 5 s after the steady clock's
    // epoch.
    if (sd_bus_get_timeout(bus, &until_microseconds) >= 0 &&
        until_microseconds != UINT64_MAX) {
        // sd-bus counts on CLOCK_MONOTONIC, which is the steady clock's on Linux.
        wait.deadline = std::chrono::steady_clock::time_point(
            std::chrono::microseconds(until_microseconds));
    }
    return wait;
}

}  // namespace vemto::daemon::platform
