#pragma once

#include <sys/resource.h>

namespace vemto::daemon::platform {

// The descriptor limit a child gets before it runs its program: the soft limit the daemon was
// started with, once the daemon has raised its own; null before that.
const struct rlimit* descriptor_limit_for_children();

}  // namespace vemto::daemon::platform
