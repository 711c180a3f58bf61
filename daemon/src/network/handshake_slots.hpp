#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace vemto::daemon::network {

// A connection in the handshake has not proved itself yet and costs tens of kilobytes of TLS state.
// Beyond this many at once, further connections wait in the listen backlog, where they cost the
// daemon nothing, until a handshake ends. Clients past the handshake are not counted.
inline constexpr std::size_t max_pending_handshakes = 64;

// The slots of the connections in the handshake. The listener waits for a free one before it
// accepts a connection, and gives it to that connection, which gives it back when its handshake
// ends, however it ends.
class HandshakeSlots : public std::enable_shared_from_this<HandshakeSlots> {
  public:
    static constexpr std::chrono::milliseconds flood_settle_time{100};

    // A taken slot, given back when it goes (on any thread).
    class Slot {
      public:
        Slot() = default;
        explicit Slot(std::shared_ptr<HandshakeSlots> owner) : owner_(std::move(owner)) {}
        Slot(Slot&&) noexcept = default;
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() { give_back(); }

        void give_back();

      private:
        std::shared_ptr<HandshakeSlots> owner_;
    };

    // `executor` is the listener's, and must be a single thread's or a strand: the count lives
    // there. After a moment when all slots were taken, `after_flood` runs on it once no slot has
    // been taken for `flood_settle_time`; by then the connections that gave the slots back have
    // ended and freed what they held.
    static std::shared_ptr<HandshakeSlots> create(asio::any_io_executor executor,
                                                  std::size_t capacity,
                                                  std::function<void()> after_flood);

    // Waits until a slot is free; only on the executor.
    asio::awaitable<void> wait_for_free_slot();
    // Takes a slot; only on the executor, once wait_for_free_slot() said that one is free and
    // nothing else took it meanwhile.
    Slot take();

  private:
    HandshakeSlots(asio::any_io_executor executor, std::size_t capacity,
                   std::function<void()> after_flood);
    void returned();

    asio::any_io_executor executor_;
    std::size_t capacity_;
    std::function<void()> after_flood_;
    std::size_t taken_ = 0;
    bool flooded_ = false;
    // Wakes the listener waiting for a slot: cancelled whenever one comes back.
    asio::steady_timer slot_returned_;
    asio::steady_timer flood_settled_;
};

}  // namespace vemto::daemon::network
