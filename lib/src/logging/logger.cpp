/*
 * Hands out spdlog loggers, one per target name, each created on first use as a clone of the
 * default logger and kept in spdlog's registry.
 */
#include "vemto_lib/logging/logger.hpp"

#include <mutex>
#include <string>

namespace vemto_lib::logging {

namespace {

std::shared_ptr<spdlog::logger> registered_logger(std::string_view target) {
    static std::mutex creation;
    // The lock means two threads asking for the same new name do not both clone a logger. The
    // catch covers a registration made outside this lock.
    const std::lock_guard lock(creation);
    const std::string name(target);
    if (auto existing = spdlog::get(name)) {
        return existing;
    }
    auto created = spdlog::default_logger()->clone(name);
    try {
        spdlog::register_logger(created);
    } catch (const spdlog::spdlog_ex&) {
        // Registered meanwhile by code that doesn't go through this function.
        return spdlog::get(name);
    }
    return created;
}

}  // namespace

Logger logger_for(std::string_view target) {
    return Logger(registered_logger(target));
}

}  // namespace vemto_lib::logging
