/*
 * Decides from descriptor counts whether a new client is let in, and how many connections may be
 * in their handshake at once, using the scheduler's cap and reserves. The forms ending in now read
 * the daemon's current descriptor use. When that cannot be read, they fall back to admitting, or
 * to the largest handshake count.
 */
#include "requests/client_room.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "network/handshake_slots.hpp"
#include "scheduler/descriptor_budget.hpp"

namespace vemto::daemon::requests {

using network::ClientAdmission;
using network::ClientRoom;

ClientAdmission client_admission(const platform::DescriptorUse& use, std::size_t connections) {
    const std::size_t cap = scheduler::connection_cap(use.limit);
    // Admission needs both free descriptors past the reserve and a connection count under the cap;
    // a refusal's text names the descriptor shortage first when both fail.
    const bool room_for_one =
        use.free() >= scheduler::kept_for_the_daemon + scheduler::one_connection_needs;
    if (room_for_one && connections < cap) {
        return {};
    }
    const ClientRoom room =
        scheduler::may_open_for_a_client(use) ? ClientRoom::in_place_of_another : ClientRoom::none;
    if (!room_for_one) {
        return {room, fmt::format("{} of {} descriptors in use, {} kept for saves and task starts",
                                  use.open, use.limit, scheduler::kept_for_the_daemon)};
    }
    return {room, fmt::format("{} clients connected, at most {} under a limit of {} descriptors",
                              connections, cap, use.limit)};
}

ClientAdmission client_admission_now(std::size_t connections) {
    const auto use = platform::descriptor_use();
    return use ? client_admission(*use, connections) : ClientAdmission{};
}

std::size_t handshake_slots(std::size_t limit) {
    // The clamp keeps at least one slot even when the cap is 0 or 1.
    return std::clamp<std::size_t>(scheduler::connection_cap(limit) / 2, 1,
                                   network::max_pending_handshakes);
}

std::size_t handshake_slots_now() {
    const auto use = platform::descriptor_use();
    return use ? handshake_slots(use->limit) : network::max_pending_handshakes;
}

}  // namespace vemto::daemon::requests
