#pragma once

#include <cstddef>

#include "network/accept_gate.hpp"
#include "platform/descriptors.hpp"

namespace vemto::daemon::requests {

// Whether the daemon may take one more client while it holds `connections` and uses `use`:
// while the client's socket and a log it may follow stay above what the daemon keeps for its own
// work, and while clients hold less than half of what tasks may take, so that tasks still start
// while clients hold many. Short of that, a newcomer may still come in place of a client in its
// handshake as long as the daemon keeps what it needs.
network::ClientAdmission client_admission(const platform::DescriptorUse& use,
                                          std::size_t connections);

// The same, counted now; a count that fails for another reason than a shortage lets the client
// in, whose accept meets any shortage itself.
network::ClientAdmission client_admission_now(std::size_t connections);

// How many connections may be in the handshake at once under `limit`: half of the clients the
// daemon takes in, at most `max_pending_handshakes`. Connections that never complete their
// handshake then fill the slots, and meet one another there, before they fill the daemon's room
// for clients, and clients past their handshake keep the rest.
std::size_t handshake_slots(std::size_t limit);
// The same under the daemon's limit now.
std::size_t handshake_slots_now();

}  // namespace vemto::daemon::requests
