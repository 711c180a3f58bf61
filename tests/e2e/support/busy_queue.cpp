/*
 * Floods the daemon's queue from several connected clients while a newcomer tries to connect and
 * get a Status answer. Adders connects every client first and only then starts one thread per
 * client, each looping Add requests until the shared stopping_ flag is set or an answer is missing
 * or not AddedTask. NewClientAttempt runs its whole attempt through std::async, so wait can give
 * up after a deadline while the thread keeps going. The future's destructor still waits for that
 * thread.
 */
#include "e2e/support/busy_queue.hpp"

namespace vemto::e2e {

Adders::Adders(const DaemonHome& home, std::size_t clients, std::string command) {
    std::vector<std::unique_ptr<Client>> connected;
    for (std::size_t index = 0; index < clients; ++index) {
        auto client = Client::connect(home);
        // One failed connect ends the constructor with all_connected_ false and no thread started;
        // the clients connected so far are destroyed here.
        if (!client) {
            return;
        }
        connected.push_back(std::move(client));
    }
    all_connected_ = true;
    for (auto& client : connected) {
        // Each thread owns its client, and `home` is captured by reference, so the DaemonHome must
        // outlive this object.
        threads_.emplace_back([this, &home, command, client = std::move(client)] {
            while (!stopping_) {
                const auto answer = client->request(add_request(command, home.root()));
                if (!answer || response_kind(*answer) != "AddedTask") {
                    // Only this thread stops; the other clients go on adding.
                    failed_ = true;
                    return;
                }
                ++added_;
            }
        });
    }
}

void Adders::stop() {
    // A thread blocked in request notices the flag only after its answer arrives or its wait ends.
    stopping_ = true;
    for (std::thread& thread : threads_) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

NewClientAttempt::NewClientAttempt(const DaemonHome& home)
    : got_status_(std::async(std::launch::async, [this, &home] {
          const auto started = std::chrono::steady_clock::now();
          auto client = Client::connect(home);
          // These durations are written on the async thread; read them only after wait has
          // returned a value.
          handshake_taken_ = std::chrono::steady_clock::now() - started;
          // A large Status on a busy machine may take longer than a client's usual wait; the
          // caller's deadline ends a daemon that never answers.
          const bool asked = client && client->send_frame(status_request());
          // Without a sent request there is nothing to receive, so the receive is skipped.
          const auto answer = asked ? client->receive_frame(std::chrono::minutes(1)) : std::nullopt;
          // Reading the answer is the client's own work, not the daemon's.
          time_taken_ = std::chrono::steady_clock::now() - started;
          const auto status = answer ? decode_answer(*answer) : std::nullopt;
          return status && response_kind(*status) == "Status";
      })) {}

std::optional<bool> NewClientAttempt::wait(std::chrono::milliseconds deadline) {
    // On a timeout the future is left unconsumed, and the thread may still be running.
    if (got_status_.wait_for(deadline) != std::future_status::ready) {
        return std::nullopt;
    }
    return got_status_.get();
}

}  // namespace vemto::e2e
