#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace vemto::daemon::network {

// A connection in the handshake has not proved itself yet and costs tens of kilobytes of TLS state.
// At most this many are kept at once; clients past the handshake are not counted.
inline constexpr std::size_t max_pending_handshakes = 64;

// The slots of the connections in the handshake. The listener takes one for each connection it
// accepts, which gives it back when its handshake ends, however it ends. When all are taken, the
// connection that has held its slot longest is cut short to make room: a client whose handshake
// takes milliseconds always gets through, however many silent or slow ones keep connecting, and
// the handshakes in progress stay bounded.
class HandshakeSlots : public std::enable_shared_from_this<HandshakeSlots> {
  public:
    static constexpr std::chrono::milliseconds flood_settle_time{100};

    // A taken slot, given back when it goes (on any thread).
    class Slot {
      public:
        Slot() = default;
        Slot(std::shared_ptr<HandshakeSlots> owner, std::uint64_t number)
            : owner_(std::move(owner)), number_(number) {}
        Slot(Slot&&) noexcept = default;
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() { give_back(); }

        void give_back();

      private:
        std::shared_ptr<HandshakeSlots> owner_;
        std::uint64_t number_ = 0;
    };

    // `executor` is the listener's, and must be a single thread's or a strand: the slots live
    // there. After a moment when all slots were taken, `after_flood` runs on it once no slot has
    // been taken for `flood_settle_time`; by then the connections that gave the slots back have
    // ended and freed what they held.
    static std::shared_ptr<HandshakeSlots> create(asio::any_io_executor executor,
                                                  std::size_t capacity,
                                                  std::function<void()> after_flood);

    // Waits, only on the executor, until a connection cut short to make room has ended: so the
    // connections that are there, ending or not, stay within the bound and one more.
    asio::awaitable<void> wait_for_room();
    // Takes a slot for a connection whose handshake `cut_short` ends early; only on the
    // executor. When none is free, the oldest holder's `cut_short` runs and its slot is this one.
    Slot take(std::function<void()> cut_short);

  private:
    HandshakeSlots(asio::any_io_executor executor, std::size_t capacity,
                   std::function<void()> after_flood);
    void returned(std::uint64_t number);

    asio::any_io_executor executor_;
    std::size_t capacity_;
    std::function<void()> after_flood_;
    // The holders in the order they took their slots: the first has waited longest.
    std::map<std::uint64_t, std::function<void()>> holders_;
    std::uint64_t next_number_ = 0;
    // Cut short, and not ended yet.
    std::size_t ending_ = 0;
    bool flooded_ = false;
    // Wakes the listener waiting for room: cancelled whenever a slot comes back.
    asio::steady_timer slot_returned_;
    asio::steady_timer flood_settled_;
};

}  // namespace vemto::daemon::network
