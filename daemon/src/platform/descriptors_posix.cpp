#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>

#include "platform/descriptor_limit_posix.hpp"
#include "platform/descriptors.hpp"

namespace vemto::daemon::platform {

namespace {

std::error_code last_error() {
    return std::error_code(errno, std::system_category());
}

// Written once at start-up, before any child starts; read by children that share the daemon's
// memory, so a plain value rather than anything that may take a lock.
struct rlimit limit_for_children = {};
bool limit_raised = false;

}  // namespace

std::expected<void, std::error_code> raise_descriptor_limit() {
    struct rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return std::unexpected(last_error());
    }
    const struct rlimit original = limit;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return std::unexpected(last_error());
    }
    limit_for_children = original;
    limit_raised = true;
    return {};
}

const struct rlimit* descriptor_limit_for_children() {
    return limit_raised ? &limit_for_children : nullptr;
}

std::expected<DescriptorUse, std::error_code> descriptor_use() {
    struct rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return std::unexpected(last_error());
    }
    // The listing holds a descriptor of its own while it reads: that one is counted too, which
    // is right for a caller about to open more.
    DIR* listing = ::opendir("/proc/self/fd");
    if (listing == nullptr) {
        // Not even the listing could be opened: nothing is free.
        if (is_descriptor_shortage(last_error())) {
            return DescriptorUse{static_cast<std::size_t>(limit.rlim_cur),
                                 static_cast<std::size_t>(limit.rlim_cur)};
        }
        return std::unexpected(last_error());
    }
    std::size_t open = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] != '.') {
            ++open;
        }
    }
    ::closedir(listing);
    return DescriptorUse{static_cast<std::size_t>(limit.rlim_cur), open};
}

bool is_descriptor_shortage(std::error_code error) {
    return error.category() == std::system_category() &&
           (error.value() == EMFILE || error.value() == ENFILE);
}

}  // namespace vemto::daemon::platform
