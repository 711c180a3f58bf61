/*
 * Wraps sd-bus calls so that every failure comes back as a BusError. An error the reply filled in
 * keeps its D-Bus name and message, and a bare negative result from a call is turned into the
 * errno-based error sd-bus builds for it. Connections close through BusCloser, which flushes
 * pending messages before it drops the bus.
 */
#include <cstdlib>
#include <cstring>

#include "platform/bus_call_posix.hpp"
#include "platform/system_bus.hpp"

namespace vemto::daemon::platform {

void BusCloser::operator()(sd_bus* bus) const {
    sd_bus_flush_close_unref(bus);
}

// A call that failed before any reply filled in the error still yields a named error, built from
// its negative result.
BusError BusCallError::take(int result) {
    if (!sd_bus_error_is_set(&error_)) {
        return os_bus_error(result);
    }
    return BusError{error_.name, error_.message != nullptr ? error_.message : ""};
}

BusError os_bus_error(int result) {
    BusCallError error;
    sd_bus_error_set_errno(error.get(), result);
    return BusError{error.get()->name, error.get()->message != nullptr ? error.get()->message : ""};
}

std::expected<std::string, BusError> string_property(sd_bus* bus, const char* destination,
                                                     const char* path, const char* interface,
                                                     const char* name) {
    BusCallError error;
    char* text = nullptr;
    if (const int result =
            sd_bus_get_property_string(bus, destination, path, interface, name, error.get(), &text);
        result < 0) {
        return std::unexpected(error.take(result));
    }
    // sd-bus hands over a string that the caller must free; it is copied into the returned value
    // and then released.
    std::string value(text);
    std::free(text);
    return value;
}

std::expected<BusConnection, BusError> open_system_bus() {
    sd_bus* bus = nullptr;
    if (const int result = sd_bus_open_system(&bus); result < 0) {
        return std::unexpected(os_bus_error(result));
    }
    return BusConnection(bus);
}

}  // namespace vemto::daemon::platform
