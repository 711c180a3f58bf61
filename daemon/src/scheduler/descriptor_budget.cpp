/*
 * Pure arithmetic on a descriptor limit or a DescriptorUse snapshot; nothing here opens or counts
 * descriptors.
 */
#include "scheduler/descriptor_budget.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vemto::daemon::scheduler {

std::size_t start_reserve(std::size_t limit) {
    // A quarter of the limit, capped at 256: a limit of 1024 gives 256, a limit of 400 gives 100.
    return std::min<std::size_t>(limit / 4, 256);
}

std::size_t connection_cap(std::size_t limit) {
    // The reserve is at most a quarter of the limit, so the subtraction cannot wrap; for 1024 this
    // is (1024 - 256) / (2 * 2) = 192.
    return (limit - start_reserve(limit)) / (2 * one_connection_needs);
}

std::optional<std::string> task_start_shortage(const platform::DescriptorUse& use) {
    const std::size_t reserve = start_reserve(use.limit);
    if (use.free() >= reserve + one_start_needs) {
        return std::nullopt;
    }
    return fmt::format("{} of {} in use, {} kept for clients and saves", use.open, use.limit,
                       reserve);
}

bool may_open_for_a_client(const platform::DescriptorUse& use) {
    return use.free() > kept_for_the_daemon;
}

}  // namespace vemto::daemon::scheduler
