/*
 * Picks the holder that yields its place to a newcomer: it counts places per source with the
 * newcomer included, then takes the least-progressed holder of a source holding the most.
 */
#include "network/displacement.hpp"

#include <algorithm>
#include <map>

namespace vemto::daemon::network {

std::size_t holder_to_displace(std::span<const PlaceHolder> holders, const PlaceSource& newcomer) {
    std::map<PlaceSource, std::size_t> places;
    for (const PlaceHolder& holder : holders) {
        ++places[holder.source];
    }
    ++places[newcomer];
    std::size_t most = 0;
    for (const auto& [source, count] : places) {
        most = std::max(most, count);
    }

    std::size_t chosen = holders.size();
    for (std::size_t index = 0; index < holders.size(); ++index) {
        const PlaceHolder& holder = holders[index];
        // Example: holders from sources A, A, B and a newcomer from B count A=2 and B=2, so all
        // three qualify and the lowest progress wins; the strict < keeps the earliest holder on
        // ties.
        if (places[holder.source] == most &&
            (chosen == holders.size() || holder.progress < holders[chosen].progress)) {
            chosen = index;
        }
    }
    return chosen;
}

}  // namespace vemto::daemon::network
