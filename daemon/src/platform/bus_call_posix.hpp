#pragma once

// sd-bus helpers shared by the platform's bus clients; nothing above platform/ sees sd-bus.

#include <systemd/sd-bus.h>

#include <expected>
#include <string>

#include "platform/system_bus.hpp"

namespace vemto::daemon::platform {

// Owns the error record of one bus call.
class BusCallError {
  public:
    BusCallError() = default;
    ~BusCallError() { sd_bus_error_free(&error_); }
    BusCallError(const BusCallError&) = delete;
    BusCallError& operator=(const BusCallError&) = delete;

    sd_bus_error* get() { return &error_; }
    // The call's D-Bus error, or the OS error `result` when no reply named one.
    BusError take(int result);

  private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// Owns one bus message.
class BusMessage {
  public:
    BusMessage() = default;
    ~BusMessage() { sd_bus_message_unref(message_); }
    BusMessage(const BusMessage&) = delete;
    BusMessage& operator=(const BusMessage&) = delete;

    sd_bus_message** out() { return &message_; }
    sd_bus_message* get() const { return message_; }

  private:
    sd_bus_message* message_ = nullptr;
};

BusError os_bus_error(int result);

// Reads one text property of a bus object.
std::expected<std::string, BusError> string_property(sd_bus* bus, const char* destination,
                                                     const char* path, const char* interface,
                                                     const char* name);

}  // namespace vemto::daemon::platform
