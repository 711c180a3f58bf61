#pragma once

#include <string>

namespace vemto::daemon::platform {

// Names the calling thread for log lines and, unless it is the main thread, for process listings
// and debuggers too: the main thread's name is the one the process goes by. At most 15 bytes.
void name_current_thread(const char* name);

// The calling thread's name as log lines show it.
std::string current_thread_name();

}  // namespace vemto::daemon::platform
