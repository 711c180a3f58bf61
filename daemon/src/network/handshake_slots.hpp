#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "network/displacement.hpp"

namespace vemto::daemon::network {

// A connection in the handshake has not proved itself yet and costs tens of kilobytes of TLS state.
// At most this many are kept at once (fewer where the daemon has room for few clients); clients
// past the handshake are not counted.
inline constexpr std::size_t max_pending_handshakes = 64;

// How far a connection has come in its handshake, in the order in which connections from one
// source lose their slots: one refused for a wrong secret only waits to be closed, and one that
// has sent nothing yet has spent nothing.
enum class HandshakeProgress : unsigned { refused, nothing_received, tls_begun, tls_done };

// A connection in its handshake, as the holder of a slot.
struct HandshakingConnection {
    // Ends the handshake early.
    std::function<void()> cut_short;
    // Whether bytes from the client wait unread on the connection: a client whose first message
    // has arrived has sent something, however long its connection's thread takes to read it.
    std::function<bool()> has_unread_bytes;
};

// The slots of the connections in the handshake. The listener takes one for each connection it
// accepts, which gives it back when its handshake ends, however it ends. When all are taken, one
// holder is cut short to make room, chosen by `holder_to_displace`: a client whose handshake takes
// milliseconds always gets through, however many silent or slow ones keep connecting; a client
// that takes longer keeps its slot while the connections flooding in come from other sources or
// have come less far; and the handshakes in progress stay bounded.
class HandshakeSlots : public std::enable_shared_from_this<HandshakeSlots> {
  public:
    static constexpr std::chrono::milliseconds flood_settle_time{100};

    // How far a holder has come: written by its connection, read here when a holder is chosen.
    using SharedProgress = std::shared_ptr<std::atomic<HandshakeProgress>>;

    // A taken slot, given back when it goes (on any thread).
    class Slot {
      public:
        Slot() = default;
        Slot(std::shared_ptr<HandshakeSlots> owner, std::uint64_t number, SharedProgress progress)
            : owner_(std::move(owner)), number_(number), progress_(std::move(progress)) {}
        Slot(Slot&&) noexcept = default;
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() { give_back(); }

        // From any thread, like the rest.
        void advance(HandshakeProgress progress);
        void give_back();

      private:
        std::shared_ptr<HandshakeSlots> owner_;
        std::uint64_t number_ = 0;
        SharedProgress progress_;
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
    // Only on the executor: whether every slot is taken, so that the next connection takes the
    // slot of one that is cut short.
    bool full() const { return holders_.size() >= capacity_; }
    // Takes a slot for `connection` from `source`; only on the executor. When none is free, the
    // holder chosen by `holder_to_displace` is cut short and its slot is this one.
    Slot take(const PlaceSource& source, HandshakingConnection connection);

  private:
    struct Holder {
        PlaceSource source;
        SharedProgress progress;
        HandshakingConnection connection;
    };
    // How far a holder has come, by what its client has sent rather than by what its connection
    // has read so far.
    static HandshakeProgress progress_of(const Holder& holder);

    HandshakeSlots(asio::any_io_executor executor, std::size_t capacity,
                   std::function<void()> after_flood);
    void returned(std::uint64_t number);

    asio::any_io_executor executor_;
    std::size_t capacity_;
    std::function<void()> after_flood_;
    // The holders in the order they took their slots: the first has waited longest.
    std::map<std::uint64_t, Holder> holders_;
    std::uint64_t next_number_ = 0;
    // Cut short, and not ended yet.
    std::size_t ending_ = 0;
    bool flooded_ = false;
    // Wakes the listener waiting for room: cancelled whenever a slot comes back.
    asio::steady_timer slot_returned_;
    asio::steady_timer flood_settled_;
};

}  // namespace vemto::daemon::network
