#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/descriptors.hpp"

namespace vemto::daemon::scheduler {

// How the daemon shares its limit of open descriptors out between running tasks, clients and its
// own work, so that none of them can take what another needs:
// - its own work (a save, a start, a callback) always finds `kept_for_the_daemon` free, since
//   nothing that opens descriptors without the state lock goes below that;
// - a task starts only while its start reserve is free besides what the start itself needs, which
//   leaves room for clients, followers and saves while tasks hold the rest;
// - clients (see requests/client_room) come in only above what the daemon keeps, and at most
//   `connection_cap` of them, so that tasks still start while clients hold many.

// At most what one start holds open at once: the log and its duplicate, both ends of the
// standard input pipe, the spawn's error pipe in the ThreadSanitizer build, and the save after it
// (a temporary file and its folder). A save or a callback alone holds fewer.
inline constexpr std::size_t one_start_needs = 8;

// What the holder of the state lock (the only one that saves, starts or runs callbacks) may need
// at once, and what the threads that open descriptors without that lock may take between their
// count and their open: the listener's thread and each connection thread, two each (the count's
// own listing and a socket or a log).
inline constexpr std::size_t threads_opening_outside_the_lock = 5;
inline constexpr std::size_t kept_for_the_daemon =
    one_start_needs + 2 * threads_opening_outside_the_lock;

// What a connection may hold at once: its socket and the log it reads or follows.
inline constexpr std::size_t one_connection_needs = 2;

// Kept free by task starts for what must go on while tasks take the rest: clients, followers,
// saves and callbacks. A quarter of a small limit leaves tasks most of it; a few hundred cover
// any number of clients the daemon serves at once.
std::size_t start_reserve(std::size_t limit);

// The most connections the daemon holds at once under `limit`: tasks may take all but their
// start reserve, and clients at most half of that.
std::size_t connection_cap(std::size_t limit);

// Why a task may not start under `use`; nothing when it may.
std::optional<std::string> task_start_shortage(const platform::DescriptorUse& use);

// Whether a client's request may open a file it keeps open (a log it follows) under `use`: only
// above what the daemon keeps for itself.
bool may_open_for_a_client(const platform::DescriptorUse& use);

}  // namespace vemto::daemon::scheduler
