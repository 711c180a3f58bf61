#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "vemto_lib/platform/socket.hpp"

namespace vemto_lib::platform {

void acknowledge_received_at_once(int socket) {
    const int on = 1;
    (void)::setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

bool peer_has_closed(int socket) {
    // POLLRDHUP reports the peer's end of stream even while unread bytes (such as a TLS
    // close_notify) are still queued before it.
    pollfd watched{socket, POLLRDHUP, 0};
    if (::poll(&watched, 1, 0) <= 0) {
        return false;
    }
    return (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool has_unread_bytes(int socket) {
    int unread = 0;
    return ::ioctl(socket, FIONREAD, &unread) == 0 && unread > 0;
}

}  // namespace vemto_lib::platform
