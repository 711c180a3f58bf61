#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "vemto_lib/platform/socket.hpp"

namespace vemto_lib::platform {

void acknowledge_received_at_once(int socket) {
    const int on = 1;
    (void)::setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

}  // namespace vemto_lib::platform
