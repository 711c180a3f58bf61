#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support/client.hpp"
#include "e2e/support/daemon.hpp"

// A queue kept busy by clients that add tasks without a pause, and a new client that tries to get
// in meanwhile.
namespace vemto::e2e {

// Clients that each add `command` to the default group, one Add after the other over a
// connection of their own, from the moment all of them are connected until they are stopped or
// an Add goes unanswered.
class Adders {
  public:
    Adders(const DaemonHome& home, std::size_t clients, std::string command);
    ~Adders() { stop(); }
    Adders(const Adders&) = delete;
    Adders& operator=(const Adders&) = delete;

    // Whether every client got past the handshake before the adding began.
    bool all_connected() const { return all_connected_; }
    std::size_t added() const { return added_; }
    // Whether an Add went unanswered or was refused, which ended that client's adding.
    bool any_failed() const { return failed_; }
    void stop();

  private:
    std::atomic<bool> stopping_ = false;
    std::atomic<std::size_t> added_ = 0;
    std::atomic<bool> failed_ = false;
    bool all_connected_ = false;
    std::vector<std::thread> threads_;
};

// A new client's connect, handshake and Status request, on a thread of its own: the blocking TLS
// handshake of a client that the daemon never accepts cannot hang the caller, who gives up after
// a deadline. Its end waits for that thread: whoever gives up ends the daemon first.
class NewClientAttempt {
  public:
    explicit NewClientAttempt(const DaemonHome& home);
    NewClientAttempt(const NewClientAttempt&) = delete;
    NewClientAttempt& operator=(const NewClientAttempt&) = delete;

    // Whether the client got its Status answer, once the attempt has ended; nothing while it is
    // still under way after `deadline`.
    std::optional<bool> wait(std::chrono::milliseconds deadline);
    // From the start to the version reply, and to the Status answer, once it came.
    std::chrono::steady_clock::duration handshake_taken() const { return handshake_taken_; }
    std::chrono::steady_clock::duration time_taken() const { return time_taken_; }

  private:
    std::chrono::steady_clock::duration handshake_taken_{};
    std::chrono::steady_clock::duration time_taken_{};
    std::future<bool> got_status_;
};

}  // namespace vemto::e2e
