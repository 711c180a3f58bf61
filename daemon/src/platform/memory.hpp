#pragma once

namespace vemto::daemon::platform {

// Makes memory that the daemon frees go back to the system instead of piling up. Without it,
// each thread that answers a request keeps its own heap at the size of the largest answer it
// ever built (a Status of a large state is a copy of the whole state), and large buffers, once
// freed, raise the size above which the heap returns them. Called once at start-up.
void return_freed_memory();

// Hands the memory that the heap holds free back to the system now. The heap keeps what a burst
// of short-lived connections freed in pieces too small to return by themselves, so the resident
// set would otherwise stay at the burst's height.
void trim_free_memory();

}  // namespace vemto::daemon::platform
