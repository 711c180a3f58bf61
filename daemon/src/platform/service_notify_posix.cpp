/*
 * Reports the service's status to systemd through sd-daemon, using its `NOTIFY_SOCKET` variable.
 */
#include <systemd/sd-daemon.h>

#include <cstdlib>

#include "platform/service_notify.hpp"

namespace vemto::daemon::platform {

bool service_manager_listens() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket != nullptr && *socket != '\0';
}

std::expected<void, std::error_code> notify_service_manager(const std::string& status) {
    // Passing 0 leaves `NOTIFY_SOCKET` set, so later reports still go out. A negative errno result
    // is flipped into a positive error code.
    if (const int result = sd_notify(0, status.c_str()); result < 0) {
        return std::unexpected(std::error_code(-result, std::system_category()));
    }
    return {};
}

}  // namespace vemto::daemon::platform
