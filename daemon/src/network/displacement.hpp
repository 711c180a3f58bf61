#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vemto::daemon::network {

// Where a place holder comes from: places are shared out fairly among sources.
using PlaceSource = std::array<std::uint8_t, 16>;

struct PlaceHolder {
    PlaceSource source{};
    // How far it has come: the higher, the more it would lose.
    unsigned progress = 0;
};

// Which holder gives its place to a newcomer from `newcomer` when every place is taken.
// `holders` is not empty and lists them in the order they took their places, so the first has
// waited longest.
//
// The holder comes from the source holding the most places once the newcomer is counted with its
// own source: a source takes places only from sources that hold more than it would, so however
// fast one source opens connections, it displaces only its own once the others hold no more
// than their share, and it never gets a place back from a source that holds fewer. Among the
// holders of that source (or of those sources, when several hold as many), the one that has made
// the least progress goes first, and among those the one that has waited longest.
std::size_t holder_to_displace(std::span<const PlaceHolder> holders, const PlaceSource& newcomer);

}  // namespace vemto::daemon::network
