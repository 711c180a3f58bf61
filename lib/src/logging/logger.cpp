#include "vemto_lib/logging/logger.hpp"

#include <spdlog/spdlog.h>

#include <mutex>

namespace vemto_lib::logging {

std::shared_ptr<spdlog::logger> logger_for(std::string_view target_name) {
    const std::string target(target_name);
    if (auto existing = spdlog::get(target)) {
        return existing;
    }
    static std::mutex creation;
    std::lock_guard lock(creation);
    if (auto existing = spdlog::get(target)) {
        return existing;
    }
    // A clone shares the default logger's sinks, so it writes wherever the logging set-up
    // decided, with its level and format.
    auto created = spdlog::default_logger()->clone(target);
    try {
        spdlog::register_logger(created);
    } catch (const spdlog::spdlog_ex&) {
        // Registered by a caller that bypassed this function; use that one.
        if (auto existing = spdlog::get(target)) {
            return existing;
        }
    }
    return created;
}

}  // namespace vemto_lib::logging
