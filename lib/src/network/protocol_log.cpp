/*
 * Returns the shared protocol logger, cloning the default logger under that name on first use; the
 * mutex stops two first callers from both registering it.
 */
#include "network/protocol_log.hpp"

#include <mutex>

namespace vemto_lib::network {

std::shared_ptr<spdlog::logger> protocol_log() {
    static constexpr const char* target = "vemto_lib::network::protocol";
    static std::mutex creation;
    const std::lock_guard lock(creation);
    if (auto existing = spdlog::get(target)) {
        return existing;
    }
    auto created = spdlog::default_logger()->clone(target);
    spdlog::register_logger(created);
    return created;
}

}  // namespace vemto_lib::network
