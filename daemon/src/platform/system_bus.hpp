#pragma once

#include <expected>
#include <memory>
#include <string>

struct sd_bus;

namespace vemto::daemon::platform {

// A failed call on the system bus: the D-Bus error's name and message. Failures without a reply
// (no bus, a lost connection) carry the OS error as a "System.Error.*" name.
struct BusError {
    std::string name;
    std::string message;
};

struct BusCloser {
    void operator()(sd_bus* bus) const;
};
using BusConnection = std::unique_ptr<sd_bus, BusCloser>;

// The system bus, at DBUS_SYSTEM_BUS_ADDRESS when that is set.
std::expected<BusConnection, BusError> open_system_bus();

}  // namespace vemto::daemon::platform
