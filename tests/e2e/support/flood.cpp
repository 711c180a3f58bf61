/*
 * Generates client load against a running daemon for end-to-end tests. SilentConnections and
 * OneByteFlood hold raw TCP sockets on one asio context, and OneByteFlood keeps reconnecting on a
 * background thread until stop posts its shutdown. come_and_go, WrongSecretFlood and
 * HandshakenClientFlood use the test Client from plain threads that share atomic counters or a
 * locked list. raise_descriptor_limit lets one test process hold many sockets at once.
 */
#include "e2e/support/flood.hpp"

#include <sys/resource.h>

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <memory>
#include <optional>
#include <vector>

#include "e2e/support/client.hpp"
#include "e2e/support/group_log_requests.hpp"

namespace vemto::e2e {

bool SilentConnections::open(unsigned short port, std::size_t count) {
    const asio::ip::tcp::endpoint daemon(asio::ip::make_address("127.0.0.1"), port);
    // Connects synchronously, one socket at a time, and never writes. On the first failure it
    // returns false, keeping the sockets already opened.
    for (std::size_t made = 0; made < count; ++made) {
        asio::ip::tcp::socket socket(io_);
        std::error_code error;
        socket.connect(daemon, error);
        if (error) {
            return false;
        }
        sockets_.push_back(std::move(socket));
    }
    return true;
}

void SilentConnections::close_all() {
    // Destroying the sockets closes each connection.
    sockets_.clear();
}

OneByteFlood::OneByteFlood(unsigned short port, std::size_t connections)
    : daemon_(asio::ip::make_address("127.0.0.1"), port) {
    // The reserve is required: each coroutine keeps a reference to its socket, and a reallocation
    // during emplace_back would leave the earlier references dangling.
    sockets_.reserve(connections);
    for (std::size_t made = 0; made < connections; ++made) {
        sockets_.emplace_back(io_);
        asio::co_spawn(io_, keep_connecting(sockets_.back()), asio::detached);
    }
    // run returns once every coroutine has ended, either after stop closes the sockets or when
    // each connect has failed.
    running_ = std::thread([this] { io_.run(); });
}

void OneByteFlood::stop() {
    if (!running_.joinable()) {
        return;
    }
    // Closing the sockets ends whichever step each connection waits in.
    asio::post(io_, [this] {
        stopping_ = true;
        for (auto& socket : sockets_) {
            std::error_code ignored;
            socket.close(ignored);
        }
    });
    running_.join();
}

asio::awaitable<void> OneByteFlood::keep_connecting(asio::ip::tcp::socket& socket) {
    static constexpr std::array<std::uint8_t, 1> record_start{0x16};
    // Each pass closes the previous connection, reconnects, writes one byte, and reads until the
    // daemon's close ends the read loop with an error. `again` makes only the passes after the
    // first count as reconnections. A failed connect ends this connection's coroutine for good.
    for (bool again = false; !stopping_; again = true) {
        std::error_code error;
        socket.close(error);
        co_await socket.async_connect(daemon_, asio::redirect_error(asio::use_awaitable, error));
        if (error) {
            co_return;
        }
        if (again) {
            ++reconnections_;
        }
        co_await asio::async_write(socket, asio::buffer(record_start),
                                   asio::redirect_error(asio::use_awaitable, error));
        // Only the daemon's close matters; whatever it sends before is dropped.
        std::array<std::uint8_t, 256> dropped{};
        while (!error) {
            co_await socket.async_read_some(asio::buffer(dropped),
                                            asio::redirect_error(asio::use_awaitable, error));
        }
    }
}

ShortClientsOutcome come_and_go(const DaemonHome& home, std::size_t threads, std::size_t clients,
                                std::uint64_t followed) {
    // Threads take indexes from `next`, so each index below `clients` is handled exactly once,
    // however many threads there are.
    std::atomic<std::size_t> next = 0;
    std::atomic<std::size_t> not_let_in = 0;
    std::atomic<std::size_t> unanswered = 0;
    const auto one_client = [&](std::size_t index) {
        auto client = Client::connect(home);
        if (client == nullptr) {
            ++not_let_in;
            return;
        }
        // Even indexes ask for status; odd ones follow task `followed` and wait for one frame.
        const bool follows = index % 2 == 1;
        std::optional<vemto_lib::cbor::Value> answer;
        if (!follows) {
            answer = client->request(status_request());
        } else if (client->send_frame(stream_request(followed, std::nullopt))) {
            const auto frame = client->receive_frame(hung_run_deadline);
            answer = frame ? decode_answer(*frame) : std::nullopt;
        }
        if (!answer || response_kind(*answer) != (follows ? "Stream" : "Status")) {
            ++unanswered;
        }
    };
    std::vector<std::thread> running;
    for (std::size_t thread = 0; thread < threads; ++thread) {
        running.emplace_back([&] {
            for (std::size_t index = next++; index < clients; index = next++) {
                one_client(index);
            }
        });
    }
    for (auto& thread : running) {
        thread.join();
    }
    // Ten clients with one refused and two unanswered give seven served.
    return {.served = clients - not_let_in - unanswered,
            .not_let_in = not_let_in,
            .unanswered = unanswered};
}

WrongSecretFlood::WrongSecretFlood(const DaemonHome& home, std::size_t attackers) {
    for (std::size_t attacker = 0; attacker < attackers; ++attacker) {
        // Each pass opens a fresh Client and, when tls_connected holds, sends 32 bytes of 'x' as a
        // frame and counts it. The client closes at the end of the pass. `home` is captured by
        // reference and must outlive stop.
        attackers_.emplace_back([this, &home] {
            const Bytes wrong(32, 'x');
            while (!stopping_) {
                Client client(home);
                if (client.tls_connected() && client.send_frame(wrong)) {
                    ++sent_;
                }
            }
        });
    }
}

void WrongSecretFlood::stop() {
    // Threads see the flag only between passes, so stop waits for each one to finish its current
    // pass.
    stopping_ = true;
    for (auto& attacker : attackers_) {
        if (attacker.joinable()) {
            attacker.join();
        }
    }
}

HandshakenClientFlood::HandshakenClientFlood(const DaemonHome& home)
    : connecting_([this, &home] {
          while (!stopping_) {
              auto client = Client::connect(home);
              if (client == nullptr) {
                  return;
              }
              const std::scoped_lock locked(clients_lock_);
              clients_.push_back(std::move(client));
              ++connected_;
          }
      }) {}

HandshakenClientFlood::~HandshakenClientFlood() {
    stop();
}

void HandshakenClientFlood::stop() {
    stopping_ = true;
    // Clients that leave make room for the one that may be waiting in its handshake.
    {
        const std::scoped_lock locked(clients_lock_);
        clients_.clear();
    }
    if (connecting_.joinable()) {
        connecting_.join();
    }
    // This second clear catches a client added between the first clear and the thread seeing the
    // flag. Calling stop again, as the destructor does, only clears an empty list.
    const std::scoped_lock locked(clients_lock_);
    clients_.clear();
}

void raise_descriptor_limit() {
    rlimit limit{};
    // Raises the soft limit on open descriptors to the hard limit. A failure is ignored and leaves
    // the limit as it was.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace vemto::e2e
