/*
 * Bounds the connections still in their handshake, on one executor, and cuts one short when a
 * newcomer finds every slot taken. Each holder is keyed by a rising number, so the map's order is
 * arrival order. A Slot returns its number by posting `returned` to the executor, so it may be
 * dropped on any thread. Holders that were cut short stay counted in `ending_` until their Slot
 * comes back, which is what `wait_for_room` waits on.
 */
#include "network/handshake_slots.hpp"

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <iterator>
#include <vector>

#include "network/gcc_coroutines.hpp"

namespace vemto::daemon::network {

HandshakeSlots::Slot& HandshakeSlots::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        // The slot this one already holds is given back first. The moved-from Slot is left with a
        // null owner, so its destructor returns nothing.
        give_back();
        owner_ = std::move(other.owner_);
        number_ = other.number_;
        progress_ = std::move(other.progress_);
    }
    return *this;
}

void HandshakeSlots::Slot::advance(HandshakeProgress progress) {
    if (progress_) {
        progress_->store(progress, std::memory_order_relaxed);
    }
}

void HandshakeSlots::Slot::give_back() {
    // Dropping the progress pointer first turns any later advance into a no-op.
    progress_.reset();
    // Moving `owner_` out makes a second give_back, such as the destructor's after an explicit
    // call, do nothing.
    if (auto owner = std::move(owner_)) {
        auto& executor = owner->executor_;
        asio::post(executor,
                   [owner = std::move(owner), number = number_] { owner->returned(number); });
    }
}

std::shared_ptr<HandshakeSlots> HandshakeSlots::create(asio::any_io_executor executor,
                                                       std::size_t capacity,
                                                       std::function<void()> after_flood) {
    return std::shared_ptr<HandshakeSlots>(
        new HandshakeSlots(std::move(executor), capacity, std::move(after_flood)));
}

HandshakeSlots::HandshakeSlots(asio::any_io_executor executor, std::size_t capacity,
                               std::function<void()> after_flood)
    : executor_(executor),
      capacity_(capacity),
      after_flood_(std::move(after_flood)),
      slot_returned_(executor),
      flood_settled_(std::move(executor)) {}

asio::awaitable<void> HandshakeSlots::wait_for_room() {
    // The timer never expires, so only the cancel in `returned` wakes it, and the count is then
    // checked again. Example: capacity 64, 64 holders and one ending gives 65, so the loop waits
    // until that one returns.
    while (holders_.size() + ending_ > capacity_) {
        slot_returned_.expires_at(asio::steady_timer::time_point::max());
        std::error_code cancelled;
        co_await slot_returned_.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
    }
}

HandshakeProgress HandshakeSlots::progress_of(const Holder& holder) {
    const HandshakeProgress recorded = holder.progress->load(std::memory_order_relaxed);
    // Unread bytes mean the client has begun TLS even before its thread records it. Both checks
    // are needed because `has_unread_bytes` may be empty.
    if (recorded == HandshakeProgress::nothing_received && holder.connection.has_unread_bytes &&
        holder.connection.has_unread_bytes()) {
        return HandshakeProgress::tls_begun;
    }
    return recorded;
}

HandshakeSlots::Slot HandshakeSlots::take(const PlaceSource& source,
                                          HandshakingConnection connection) {
    if (full()) {
        flooded_ = true;
        // The holders in the order they took their slots.
        std::vector<PlaceHolder> places;
        places.reserve(holders_.size());
        for (const auto& [number, holder] : holders_) {
            places.push_back({holder.source, static_cast<unsigned>(progress_of(holder))});
        }
        // The index from holder_to_displace points into `places`, which was filled in the map's
        // iteration order, so it names the same holder here.
        auto displaced = holders_.extract(std::next(
            holders_.begin(), static_cast<std::ptrdiff_t>(holder_to_displace(places, source))));
        // The displaced holder leaves `holders_` now but counts in `ending_` until its Slot
        // returns.
        ++ending_;
        displaced.mapped().connection.cut_short();
    }
    if (flooded_) {
        // The flood goes on: it is over only once no handshake has been going on for a while.
        flood_settled_.cancel();
    }
    const std::uint64_t number = next_number_++;
    auto progress =
        std::make_shared<std::atomic<HandshakeProgress>>(HandshakeProgress::nothing_received);
    holders_.emplace(number, Holder{source, progress, std::move(connection)});
    // Taking the last free slot also marks a flood, even when no holder was displaced.
    if (full()) {
        flooded_ = true;
    }
    return Slot(shared_from_this(), number, std::move(progress));
}

void HandshakeSlots::returned(std::uint64_t number) {
    // Cancelled first, so that a waiting listener checks for room whichever branch follows.
    slot_returned_.cancel();
    // A holder that was cut short has lost its slot already.
    if (holders_.erase(number) == 0) {
        // Its number was extracted in take, so only the ending count drops.
        --ending_;
        return;
    }
    // Settling starts only once the last holder of a flood returns. A later take cancels the
    // timer, and the callback then sees an error and leaves `flooded_` set.
    if (!holders_.empty() || !flooded_) {
        return;
    }
    flood_settled_.expires_after(flood_settle_time);
    flood_settled_.async_wait([self = shared_from_this()](std::error_code error) {
        if (error) {
            return;
        }
        // From here on, only filling every slot again starts a new flood.
        self->flooded_ = false;
        if (self->after_flood_) {
            self->after_flood_();
        }
    });
}

}  // namespace vemto::daemon::network
