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
// At most this many are kept at once; clients past the handshake are not counted.
inline constexpr std::size_t max_pending_handshakes = 64;

// How far a connection has come in its handshake, in the order in which connections from one
// source lose their slots: one refused for a wrong secret only waits to be closed, and one that
// has sent nothing yet has spent nothing.
enum class HandshakeProgress : unsigned { refused, nothing_received, tls_begun, tls_done };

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
    // Takes a slot for a connection from `source` whose handshake `cut_short` ends early; only on
    // the executor. When none is free, or when the newcomer comes `in_place_of_another` because
    // the daemon has no room for one more connection, the chosen holder's `cut_short` runs and its
    // slot is this one. In place of another, the holder is one that has sent nothing or was
    // refused, as long as there is one.
    Slot take(const PlaceSource& source, std::function<void()> cut_short,
              bool in_place_of_another = false);
    // Only on the executor: how many holders a newcomer without room may displace now: those that
    // have sent nothing or were refused (a client on its way through TLS will be done in a moment,
    // and the newcomer waits for room rather than cut it short), and none while one cut short
    // before is still ending, so that displacing costs one descriptor at most.
    std::size_t displaceable() const;

  private:
    struct Holder {
        PlaceSource source;
        SharedProgress progress;
        std::function<void()> cut_short;
    };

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
