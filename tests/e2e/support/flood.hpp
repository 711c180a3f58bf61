#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "e2e/support/daemon.hpp"

namespace vemto::e2e {

class Client;

// TCP connections to the daemon that never begin the TLS handshake, as a flood of unauthenticated
// peers would hold them. Each connect completes in the kernel, whether or not the daemon has
// accepted the connection yet.
class SilentConnections {
  public:
    SilentConnections() = default;
    SilentConnections(const SilentConnections&) = delete;
    SilentConnections& operator=(const SilentConnections&) = delete;

    // Adds `count` connections to 127.0.0.1:`port`; false when one of them failed.
    bool open(unsigned short port, std::size_t count);
    void close_all();
    std::size_t size() const { return sockets_.size(); }

  private:
    asio::io_context io_;
    std::vector<asio::ip::tcp::socket> sockets_;
};

// Connections from 127.0.0.1 that each send one byte, the first of a TLS record, and nothing more:
// whenever the daemon closes one, it connects again at once, until the flood stops or the daemon
// has gone.
class OneByteFlood {
  public:
    OneByteFlood(unsigned short port, std::size_t connections);
    ~OneByteFlood() { stop(); }
    OneByteFlood(const OneByteFlood&) = delete;
    OneByteFlood& operator=(const OneByteFlood&) = delete;

    void stop();
    // How many times a connection the daemon closed came back.
    std::size_t reconnections() const { return reconnections_; }

  private:
    asio::awaitable<void> keep_connecting(asio::ip::tcp::socket& socket);

    asio::io_context io_;
    asio::ip::tcp::endpoint daemon_;
    std::vector<asio::ip::tcp::socket> sockets_;
    // Only on the flood's thread.
    bool stopping_ = false;
    std::atomic<std::size_t> reconnections_ = 0;
    std::thread running_;
};

// What came of clients that each connect, ask one thing and leave.
struct ShortClientsOutcome {
    std::size_t served = 0;
    // Did not get past TLS, the secret and the version reply.
    std::size_t not_let_in = 0;
    // Got in, but not the answer they asked for.
    std::size_t unanswered = 0;
};

// `clients` connections, one after the other on each of `threads` threads: every other one asks
// Status, the others follow task `followed`'s log and leave with its first Stream answer, which
// the task's output must already be there to bring at once.
ShortClientsOutcome come_and_go(const DaemonHome& home, std::size_t threads, std::size_t clients,
                                std::uint64_t followed);

// Clients that complete TLS, send a wrong secret of 32 bytes and go at once, one after the other
// on each of `attackers` threads, until the flood stops or goes.
class WrongSecretFlood {
  public:
    WrongSecretFlood(const DaemonHome& home, std::size_t attackers);
    ~WrongSecretFlood() { stop(); }
    WrongSecretFlood(const WrongSecretFlood&) = delete;
    WrongSecretFlood& operator=(const WrongSecretFlood&) = delete;

    void stop();
    std::size_t secrets_sent() const { return sent_; }

  private:
    std::atomic<bool> stopping_ = false;
    std::atomic<std::size_t> sent_ = 0;
    std::vector<std::thread> attackers_;
};

// Clients that complete their handshake and stay connected, one after the other on a thread of
// their own, from the start until `stop`. A client the daemon does not take in yet waits in its
// handshake, so the last one may still be waiting when the flood stops: the flood ends once the
// daemon has taken it in or has gone.
class HandshakenClientFlood {
  public:
    explicit HandshakenClientFlood(const DaemonHome& home);
    ~HandshakenClientFlood();
    HandshakenClientFlood(const HandshakenClientFlood&) = delete;
    HandshakenClientFlood& operator=(const HandshakenClientFlood&) = delete;

    // Stops connecting and lets every client go.
    void stop();
    std::size_t connected() const { return connected_; }

  private:
    std::atomic<bool> stopping_ = false;
    std::atomic<std::size_t> connected_ = 0;
    std::mutex clients_lock_;
    std::vector<std::unique_ptr<Client>> clients_;
    std::thread connecting_;
};

// Raises this process's limit of open descriptors to its hard limit, so that it can hold a flood.
void raise_descriptor_limit();

}  // namespace vemto::e2e
