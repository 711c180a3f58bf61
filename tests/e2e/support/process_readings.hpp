#pragma once

// What the end-to-end tests and benchmarks read of a daemon process from /proc.

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace vemto::e2e {

// The resident set of process `pid` in bytes, from /proc; nothing once it is gone.
std::optional<std::size_t> resident_bytes(pid_t pid);
// The largest resident set process `pid` has had so far, in bytes.
std::optional<std::size_t> peak_resident_bytes(pid_t pid);
std::optional<std::size_t> thread_count(pid_t pid);
// A size for reports, as "12.3 MiB", or "gone".
std::string mebibytes(std::optional<std::size_t> bytes);

// How many sockets process `pid` holds open, from /proc.
std::size_t open_sockets(pid_t pid);

// The environment for a daemon whose peak memory a test bounds. The address sanitizer holds freed
// memory back for a while, where every passing buffer would add up, and keeps the frames of
// returned functions on the heap; without both, the daemon's peak is its own again.
std::map<std::string, std::string> environment_for_memory_bounds();

}  // namespace vemto::e2e
