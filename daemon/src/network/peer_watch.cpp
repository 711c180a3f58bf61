/*
 * Races a timer against the socket turning readable, then asks the platform layer whether the peer
 * has closed. If readability came from bytes rather than a close, it sleeps out the rest of the
 * pause without reading, so the connection later sees those bytes untouched.
 */
#include "network/peer_watch.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "network/gcc_coroutines.hpp"
#include "vemto_lib/platform/socket.hpp"

namespace vemto::daemon::network {

asio::awaitable<bool> pause_unless_peer_leaves(asio::ip::tcp::socket& socket,
                                               std::chrono::milliseconds pause) {
    using namespace asio::experimental::awaitable_operators;
    constexpr auto as_tuple = asio::experimental::as_tuple(asio::use_awaitable);
    asio::steady_timer timer(co_await asio::this_coro::executor, pause);
    auto elapsing = timer.async_wait(as_tuple);
    auto readable = socket.async_wait(asio::socket_base::wait_read, as_tuple);
    // The `||` operator runs both waits and cancels whichever has not finished. `as_tuple` makes
    // the cancelled wait complete with an error code instead of throwing.
    auto first = std::move(elapsing) || std::move(readable);
    const auto woken = co_await std::move(first);
    const bool gone = vemto_lib::platform::peer_has_closed(socket.native_handle());
    // Index 1 means the socket turned readable first. For example, a client that sent a request
    // byte without closing lands here with `gone` false.
    if (woken.index() == 1 && !gone) {
        // Bytes wait that are no end of the stream: watching again would wake at once.
        std::error_code ignored;
        // Cancelling the first wait does not change the timer's expiry, so waiting again only
        // lasts the remainder of `pause`.
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        co_return vemto_lib::platform::peer_has_closed(socket.native_handle());
    }
    co_return gone;
}

}  // namespace vemto::daemon::network
