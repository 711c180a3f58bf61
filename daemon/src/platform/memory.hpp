#pragma once

namespace vemto::daemon::platform {

// Hands the memory that the allocator holds free back to the operating system. The allocator
// keeps what a burst of short-lived connections freed, so the resident set would otherwise stay
// at the burst's height.
void return_free_memory();

}  // namespace vemto::daemon::platform
