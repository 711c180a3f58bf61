#pragma once

#include <cstddef>
#include <expected>
#include <system_error>

namespace vemto::daemon::platform {

// Raises the daemon's soft limit of open descriptors to its hard limit: every running task holds
// one, besides clients, followers and saves, and a soft limit meant for one interactive program
// would cap the queue at a few hundred tasks. Children started afterwards get back the soft
// limit the daemon was started with (see spawn_process), as a program expects. Called once at
// start-up, before any child starts.
std::expected<void, std::error_code> raise_descriptor_limit();

// The daemon's descriptors against its soft limit, counted now.
struct DescriptorUse {
    std::size_t limit = 0;
    std::size_t open = 0;

    std::size_t free() const { return open < limit ? limit - open : 0; }
};
// All of them are in use when not even the count could open its listing for want of a descriptor.
std::expected<DescriptorUse, std::error_code> descriptor_use();

// Whether an error says that the daemon, or the whole system, has no descriptor left to open.
bool is_descriptor_shortage(std::error_code error);

}  // namespace vemto::daemon::platform
