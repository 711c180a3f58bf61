#pragma once

#include <expected>
#include <string>

#include "platform/system_bus.hpp"

namespace vemto::daemon::platform {

// A unit's LoadState ("loaded", "not-found", ...) and ActiveState ("inactive", "activating",
// "active", ...).
struct UnitState {
    std::string load_state;
    std::string active_state;
};

// The system's service manager (systemd) on the system bus. Each call waits for its reply;
// jobs it queues (start, stop) are not waited for.
class ServiceManager {
  public:
    static std::expected<ServiceManager, BusError> connect();

    // Re-reads every unit file.
    std::expected<void, BusError> reload();
    // Makes the unit start at boot (its [Install] section), or no longer.
    std::expected<void, BusError> enable_unit_file(const std::string& unit);
    std::expected<void, BusError> disable_unit_file(const std::string& unit);
    std::expected<void, BusError> start_unit(const std::string& unit);
    std::expected<void, BusError> stop_unit(const std::string& unit);
    std::expected<UnitState, BusError> unit_state(const std::string& unit);

  private:
    explicit ServiceManager(BusConnection bus) : bus_(std::move(bus)) {}

    BusConnection bus_;
};

}  // namespace vemto::daemon::platform
