#include "requests/client_room.hpp"

#include <fmt/format.h>

#include "scheduler/descriptor_budget.hpp"

namespace vemto::daemon::requests {

using network::ClientAdmission;
using network::ClientRoom;

ClientAdmission client_admission(const platform::DescriptorUse& use, std::size_t connections) {
    const std::size_t cap = scheduler::connection_cap(use.limit);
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

}  // namespace vemto::daemon::requests
