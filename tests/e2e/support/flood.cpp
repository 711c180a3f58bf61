#include "e2e/support/flood.hpp"

#include <sys/resource.h>

#include <memory>
#include <vector>

#include "e2e/support/client.hpp"

namespace vemto::e2e {

bool SilentConnections::open(unsigned short port, std::size_t count) {
    const asio::ip::tcp::endpoint daemon(asio::ip::make_address("127.0.0.1"), port);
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
    sockets_.clear();
}

WrongSecretFlood::WrongSecretFlood(const DaemonHome& home, std::size_t attackers) {
    for (std::size_t attacker = 0; attacker < attackers; ++attacker) {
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
    const std::scoped_lock locked(clients_lock_);
    clients_.clear();
}

void raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace vemto::e2e
