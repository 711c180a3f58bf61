/*
 * Drives systemd's manager over the system bus through sd-bus. `connect` opens the bus, and every
 * method then sends one call and waits for its reply. Plain calls go through `call_manager`, which
 * passes its arguments straight to the sd-bus format string. The two unit-file calls go through
 * `call_with_unit_file`, which builds its message piece by piece because it carries a string
 * array. `unit_state` chains two steps: the reply to `LoadUnit` gives the unit's object path, and
 * each state is then read as a property of that path.
 */
#include <utility>

#include "platform/bus_call_posix.hpp"
#include "platform/service_manager.hpp"

namespace vemto::daemon::platform {
namespace {

constexpr const char* destination = "org.freedesktop.systemd1";
constexpr const char* manager_path = "/org/freedesktop/systemd1";
constexpr const char* manager_interface = "org.freedesktop.systemd1.Manager";
constexpr const char* unit_interface = "org.freedesktop.systemd1.Unit";
// A queued job replaces a conflicting one, as systemctl does.
constexpr const char* job_mode = "replace";

// Calls a manager method whose arguments fit sd-bus's format string.
template <typename... Arguments>
std::expected<void, BusError> call_manager(sd_bus* bus, const char* method, const char* types,
                                           Arguments... arguments) {
    // A failed call fills this error, and `take` turns it, together with the negative result, into
    // the `BusError` returned.
    BusCallError error;
    BusMessage reply;
    const int result = sd_bus_call_method(bus, destination, manager_path, manager_interface,
                                          method, error.get(), reply.out(), types, arguments...);
    if (result < 0) {
        return std::unexpected(error.take(result));
    }
    return {};
}

// Calls a manager method that takes a list of unit files and some flags.
template <typename... Flags>
std::expected<void, BusError> call_with_unit_file(sd_bus* bus, const char* method,
                                                  const char* flag_types, const std::string& unit,
                                                  Flags... flags) {
    // Built by hand because an "as" array is appended as a count followed by that many strings,
    // here a count of 1 and the single unit name. The flags follow with their own format, such as
    // "bb" with 0, 0 for `EnableUnitFiles`.
    BusMessage request;
    int result =
        sd_bus_message_new_method_call(bus, request.out(), destination, manager_path,
                                       manager_interface, method);
    if (result >= 0) {
        result = sd_bus_message_append(request.get(), "as", 1, unit.c_str());
    }
    if (result >= 0) {
        result = sd_bus_message_append(request.get(), flag_types, flags...);
    }
    // A failure here comes from building the message, not from a reply, so there is no bus error
    // to take and only the result number is turned into the error.
    if (result < 0) {
        return std::unexpected(os_bus_error(result));
    }
    BusCallError error;
    BusMessage reply;
    // A timeout of 0 makes sd-bus use its default call timeout.
    result = sd_bus_call(bus, request.get(), 0, error.get(), reply.out());
    if (result < 0) {
        return std::unexpected(error.take(result));
    }
    return {};
}

}  // namespace

std::expected<ServiceManager, BusError> ServiceManager::connect() {
    auto bus = open_system_bus();
    if (!bus) {
        return std::unexpected(bus.error());
    }
    return ServiceManager(std::move(*bus));
}

std::expected<void, BusError> ServiceManager::reload() {
    return call_manager(bus_.get(), "Reload", "");
}

std::expected<void, BusError> ServiceManager::enable_unit_file(const std::string& unit) {
    // Persistent (not only until reboot), and no existing link of another unit is replaced.
    return call_with_unit_file(bus_.get(), "EnableUnitFiles", "bb", unit, 0, 0);
}

std::expected<void, BusError> ServiceManager::disable_unit_file(const std::string& unit) {
    // `DisableUnitFiles` takes only the runtime flag; 0 removes the persistent links.
    return call_with_unit_file(bus_.get(), "DisableUnitFiles", "b", unit, 0);
}

std::expected<void, BusError> ServiceManager::start_unit(const std::string& unit) {
    // The reply carries the queued job's object path, and it is left unread.
    return call_manager(bus_.get(), "StartUnit", "ss", unit.c_str(), job_mode);
}

std::expected<void, BusError> ServiceManager::stop_unit(const std::string& unit) {
    return call_manager(bus_.get(), "StopUnit", "ss", unit.c_str(), job_mode);
}

std::expected<UnitState, BusError> ServiceManager::unit_state(const std::string& unit) {
    // LoadUnit, unlike GetUnit, also answers for a unit that nothing has loaded yet, and for one
    // that has no unit file (LoadState "not-found").
    BusCallError error;
    BusMessage reply;
    int result = sd_bus_call_method(bus_.get(), destination, manager_path, manager_interface,
                                    "LoadUnit", error.get(), reply.out(), "s", unit.c_str());
    if (result < 0) {
        return std::unexpected(error.take(result));
    }
    const char* unit_path = nullptr;
    // `unit_path` points into `reply`, which stays alive until the property reads below are done.
    if (result = sd_bus_message_read(reply.get(), "o", &unit_path); result < 0) {
        return std::unexpected(os_bus_error(result));
    }
    UnitState state;
    // Each property is written through its field pointer. If `LoadState` fails, the function
    // returns before `ActiveState` is read.
    for (auto [name, value] : {std::pair{"LoadState", &state.load_state},
                               std::pair{"ActiveState", &state.active_state}}) {
        auto property = string_property(bus_.get(), destination, unit_path, unit_interface, name);
        if (!property) {
            return std::unexpected(property.error());
        }
        *value = std::move(*property);
    }
    return state;
}

}  // namespace vemto::daemon::platform
