#include "network/listener.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <memory>
#include <optional>

#include "network/gcc_coroutines.hpp"
#include "network/secret.hpp"
#include "vemto_lib/logging/logger.hpp"
#include "vemto_lib/network/frame.hpp"
#include "vemto_lib/platform/socket.hpp"
#include "vemto_lib/secret/shared_secret.hpp"
#include "vemto_lib/settings/paths.hpp"
#include "vemto_lib/version.hpp"

namespace vemto::daemon::network {
namespace {

using errors::ErrorReport;
using vemto_lib::error::IoError;
using vemto_lib::error::LibraryError;
using Clock = std::chrono::steady_clock;

// After a failed accept (for example when no descriptors are left), the next try waits this
// long instead of spinning.
constexpr std::chrono::milliseconds accept_retry_pause{100};

vemto_lib::logging::Logger socket_log() {
    static const auto log = vemto_lib::logging::logger_for("vemto::daemon::network::socket");
    return log;
}

// Splits "host:port" at its last colon, so that IPv6 hosts keep their colons; brackets around
// the host are dropped.
std::expected<std::pair<std::string, std::string>, std::string> split_address(
    const std::string& address) {
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) {
        return std::unexpected("invalid socket address");
    }
    std::string host = address.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    const std::string port = address.substr(colon + 1);
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoul(port) > 65535) {
        return std::unexpected("invalid port value");
    }
    return std::pair{std::move(host), port};
}

// The first address of `address` that can be bound, listening.
asio::awaitable<std::expected<asio::ip::tcp::acceptor, std::string>> bind_listener(
    const std::string& address) {
    auto parts = split_address(address);
    if (!parts) {
        co_return std::unexpected(parts.error());
    }
    auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::resolver resolver(executor);
    std::error_code error;
    auto endpoints = co_await resolver.async_resolve(
        parts->first, parts->second, asio::ip::resolver_base::numeric_service,
        asio::redirect_error(asio::use_awaitable, error));
    if (error) {
        co_return std::unexpected(IoError::from_error_code(error).display_text());
    }
    std::string last_error = "could not resolve to any address";
    for (const auto& entry : endpoints) {
        asio::ip::tcp::acceptor listener(executor);
        listener.open(entry.endpoint().protocol(), error);
        if (!error) {
            listener.set_option(asio::socket_base::reuse_address(true), error);
        }
        if (!error) {
            listener.bind(entry.endpoint(), error);
        }
        if (!error) {
            listener.listen(asio::socket_base::max_listen_connections, error);
        }
        if (!error) {
            co_return std::move(listener);
        }
        last_error = IoError::from_error_code(error).display_text();
    }
    co_return std::unexpected(last_error);
}

// Whether an accept failed because the daemon, or the whole system, has no descriptor left.
bool is_descriptor_shortage(const LibraryError& error) {
    const IoError* source = vemto_lib::error::library_error_source(error);
    const auto code = source != nullptr ? source->os_code() : std::nullopt;
    return code == EMFILE || code == ENFILE;
}

// How a handshake ended when it did not hand the client over to the message loop.
struct HandshakeFailed {
    ErrorReport report;
};
struct HandshakeTimedOut {};
// Closed while it waited longest, to let a newer client in.
struct HandshakeDisplaced {};
struct ClientWentAway {};
struct HandshakeDone {};
using HandshakeOutcome = std::variant<HandshakeDone, HandshakeFailed, HandshakeTimedOut,
                                      HandshakeDisplaced, ClientWentAway>;

HandshakeOutcome failed(const LibraryError& error) {
    return HandshakeFailed{ErrorReport::from(error)};
}

// The handshake steps; the cutoff may close the stream or end the delay under them at any await.
asio::awaitable<HandshakeOutcome> run_handshake(PendingTlsHandshake& pending,
                                                const std::vector<std::uint8_t>& secret,
                                                Clock::time_point deadline_at,
                                                HandshakeSlots::Slot& slot,
                                                HandshakeCutoff& cutoff) {
    // A connection that has sent nothing has cost nothing yet: it is the first to make room.
    std::error_code ignored;
    co_await pending.stream.next_layer().async_wait(
        asio::socket_base::wait_read, asio::redirect_error(asio::use_awaitable, ignored));
    slot.advance(HandshakeProgress::tls_begun);
    if (auto accepted = co_await accept_tls(pending); !accepted) {
        co_return failed(accepted.error());
    }
    slot.advance(HandshakeProgress::tls_done);
    auto received = co_await vemto_lib::network::receive_framed_bytes(
        pending.stream, vemto_lib::network::handshake_size_limit);
    if (!received) {
        co_return failed(received.error());
    }
    if (received->empty()) {
        socket_log()->info("Client went away");
        co_return ClientWentAway{};
    }
    const auto received_at = Clock::now();
    if (!secret_matches(*received, secret)) {
        // The client hears nothing for a while; its slot goes first to anyone who needs it.
        slot.advance(HandshakeProgress::refused);
        socket_log()->warn("Received invalid secret of {} bytes.", received->size());
        auto waiting = cutoff.sit_out(std::min(received_at + wrong_secret_delay, deadline_at));
        co_await std::move(waiting);
        if (Clock::now() >= deadline_at) {
            co_return HandshakeTimedOut{};
        }
        co_return HandshakeFailed{ErrorReport("Received invalid secret")};
    }
    // The client is in. Neither the deadline nor a newcomer may cut it from here on, and its slot
    // is free for the next one: the version reply fits in the socket's buffer, so no client can
    // hold it up.
    if (!cutoff.finish()) {
        // Cut short just before: the cause tells how it ended.
        co_return HandshakeDisplaced{};
    }
    slot.give_back();
    const std::string_view version = vemto_lib::protocol_version;
    auto sent = co_await vemto_lib::network::send_framed_bytes(
        pending.stream,
        std::span(reinterpret_cast<const std::uint8_t*>(version.data()), version.size()));
    if (!sent) {
        co_return failed(sent.error());
    }
    co_return HandshakeDone{};
}

}  // namespace

PlaceSource connection_source(const asio::ip::address& address) {
    const asio::ip::address_v6 as_v6 =
        address.is_v4() ? asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4())
                        : address.to_v6();
    PlaceSource source = as_v6.to_bytes();
    if (!as_v6.is_v4_mapped()) {
        std::fill(source.begin() + 8, source.end(), 0);
    }
    return source;
}

void HandshakeCutoff::cut(const std::shared_ptr<HandshakeCutoff>& cutoff, Cause cause) {
    asio::post(cutoff->strand_, [cutoff, cause] {
        if (cutoff->over_ || cutoff->cause_ != Cause::none) {
            return;
        }
        cutoff->cause_ = cause;
        cutoff->stop_probing();
        if (cutoff->socket_ != nullptr) {
            std::error_code ignored;
            cutoff->socket_->close(ignored);
        }
        if (cutoff->delay_ != nullptr) {
            cutoff->delay_->cancel();
        }
    });
}

void HandshakeCutoff::watch(asio::ip::tcp::socket& socket) {
    socket_ = &socket;
    if (cause_ != Cause::none) {
        std::error_code ignored;
        socket.close(ignored);
    }
}

asio::awaitable<void> HandshakeCutoff::sit_out(Clock::time_point until) {
    if (cause_ != Cause::none) {
        co_return;
    }
    asio::steady_timer delay(strand_, until);
    delay_ = &delay;
    std::error_code ignored;
    co_await delay.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    delay_ = nullptr;
}

bool HandshakeCutoff::finish() {
    stop_probing();
    if (cause_ != Cause::none) {
        return false;
    }
    over_ = true;
    return true;
}

bool HandshakeCutoff::client_bytes_wait() const {
    const std::lock_guard lock(probe_lock_);
    return probed_socket_ >= 0 && vemto_lib::platform::has_unread_bytes(probed_socket_);
}

void HandshakeCutoff::stop_probing() {
    const std::lock_guard lock(probe_lock_);
    probed_socket_ = -1;
}

asio::awaitable<void> handle_client_connection(PendingTlsHandshake pending,
                                               std::vector<std::uint8_t> secret,
                                               ClientSession session, HandshakeSlots::Slot slot,
                                               std::shared_ptr<HandshakeCutoff> cutoff) {
    const auto deadline_at = Clock::now() + handshake_deadline;

    // Closing the socket ends whichever step is waiting on it.
    cutoff->watch(pending.stream.next_layer());
    asio::steady_timer deadline(co_await asio::this_coro::executor, deadline_at);
    deadline.async_wait([cutoff](std::error_code error) {
        if (!error) {
            HandshakeCutoff::cut(cutoff, HandshakeCutoff::Cause::deadline);
        }
    });

    auto handshake = run_handshake(pending, secret, deadline_at, slot, *cutoff);
    HandshakeOutcome outcome = co_await std::move(handshake);
    cutoff->finish();
    deadline.cancel();
    slot.give_back();
    if (cutoff->cause() == HandshakeCutoff::Cause::deadline) {
        outcome = HandshakeTimedOut{};
    } else if (cutoff->cause() == HandshakeCutoff::Cause::displaced) {
        outcome = HandshakeDisplaced{};
    }

    if (std::holds_alternative<HandshakeDone>(outcome)) {
        // The loop's own result is of no interest: whatever ended it, the connection is over.
        auto serving = session(pending.stream);
        co_await std::move(serving);
    } else if (std::holds_alternative<HandshakeTimedOut>(outcome)) {
        socket_log()->warn("Client didn't complete the handshake within {}s.",
                           handshake_deadline.count());
    } else if (std::holds_alternative<HandshakeDisplaced>(outcome)) {
        socket_log()->warn(
            "Closed a client that had not completed the handshake to make room for a new one.");
    } else if (const auto* failure = std::get_if<HandshakeFailed>(&outcome)) {
        socket_log()->warn("Failed to accept client: {}", failure->report.multi_line());
    }
}

asio::awaitable<ErrorReport> run_client_listener(vemto_lib::settings::SharedSection shared,
                                                 ClientSession session,
                                                 asio::any_io_executor connection_executor,
                                                 ListenerPolicy policy) {
    const std::string address = fmt::format("{}:{}", shared.host, shared.port);
    auto bound = co_await bind_listener(address);
    if (!bound) {
        co_return ErrorReport::from(LibraryError::Connection{
            fmt::format("Failed to listen on address {}. {}", address, bound.error())});
    }
    auto acceptor = create_tls_acceptor(shared);
    if (!acceptor) {
        co_return ErrorReport::from(acceptor.error());
    }
    ClientListener listener(std::move(*bound), std::move(*acceptor));
    auto secret = vemto_lib::secret::read_shared_secret_file(
        vemto_lib::settings::shared_secret_file_path(shared));
    if (!secret) {
        co_return ErrorReport::from(secret.error());
    }
    const std::vector<std::uint8_t> secret_bytes(secret->begin(), secret->end());

    const auto executor = co_await asio::this_coro::executor;
    const auto slots = HandshakeSlots::create(executor, policy.handshake_slots,
                                              std::move(policy.after_handshake_flood));
    const auto gate = AcceptGate::create(executor, std::move(policy.client_room));
    while (true) {
        // While the connection last cut short is still ending, the next one waits in the backlog.
        auto waiting = slots->wait_for_room();
        co_await std::move(waiting);
        auto strand = asio::make_strand(connection_executor);
        auto accepting = listener.accept(strand);
        auto pending = co_await std::move(accepting);
        if (!pending) {
            const std::string report =
                fmt::format("Failed connecting to client: {}",
                            vemto_lib::error::debug_library_error(pending.error()));
            if (is_descriptor_shortage(pending.error())) {
                auto sitting_out = gate->sit_out_shortage(report);
                co_await std::move(sitting_out);
                continue;
            }
            socket_log()->warn("{}", report);
            asio::steady_timer pause(executor, accept_retry_pause);
            std::error_code ignored;
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            continue;
        }
        // Without room, the newcomer waits here, accepted but untouched, as the ones behind it
        // wait in the backlog. Asked only now, the room is still there when the newcomer takes
        // it: asked before the accept, a connection that was to give way could have completed its
        // handshake by the time the newcomer came.
        auto room = gate->wait_for_room([&slots] { return slots->full(); });
        co_await std::move(room);
        auto& socket = pending->stream.next_layer();
        std::error_code unknown_peer;
        const auto peer = socket.remote_endpoint(unknown_peer);
        auto cutoff = std::make_shared<HandshakeCutoff>(strand, socket.native_handle());
        auto slot = slots->take(
            connection_source(peer.address()),
            {.cut_short =
                 [cutoff] { HandshakeCutoff::cut(cutoff, HandshakeCutoff::Cause::displaced); },
             .has_unread_bytes = [cutoff] { return cutoff->client_bytes_wait(); }});
        // The connection counts until it has ended and closed its socket.
        asio::co_spawn(strand,
                       handle_client_connection(std::move(*pending), secret_bytes, session,
                                                std::move(slot), std::move(cutoff)),
                       [ticket = gate->admit()](const std::exception_ptr&) {});
    }
}

}  // namespace vemto::daemon::network
