#pragma once

namespace vemto_lib::platform {

// Acknowledges what the connected TCP socket has received without waiting for the delayed
// acknowledgement timer. A peer that waits for that acknowledgement before it sends the rest of a
// message (Nagle's algorithm) goes on at once. Holds only until the socket reads again, so it is
// repeated after every read. A socket that refuses is left as it was.
void acknowledge_received_at_once(int socket);

// Whether the peer of the connected socket has closed its side or the connection has failed,
// without reading anything from it and without waiting.
bool peer_has_closed(int socket);

// Whether bytes the peer of the connected socket sent wait to be read.
bool has_unread_bytes(int socket);

}  // namespace vemto_lib::platform
