#include "network/handshake_slots.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <optional>
#include <vector>

namespace vemto::daemon::network {
namespace {

// Slots on one thread's context, taken as the listener takes them; each taker notes when it is
// cut short.
struct SlotsFixture : ::testing::Test {
    void take_one(PlaceSource source = {}) {
        const std::size_t index = taken.size();
        cut_short.push_back(false);
        unread_bytes.push_back(false);
        taken.emplace_back(slots->take(
            source, {.cut_short = [this, index] { cut_short[index] = true; },
                     .has_unread_bytes = [this, index] { return unread_bytes[index]; }}));
        run_ready();
    }
    void give_back(std::size_t index) {
        taken[index]->give_back();
        run_ready();
    }
    std::vector<std::size_t> cut_short_ones() const {
        std::vector<std::size_t> indexes;
        for (std::size_t index = 0; index < cut_short.size(); ++index) {
            if (cut_short[index]) {
                indexes.push_back(index);
            }
        }
        return indexes;
    }
    void run_ready() {
        io.restart();
        io.poll();
    }
    // Runs until nothing is left to do, the end of a flood included.
    void settle() {
        io.restart();
        io.run_for(HandshakeSlots::flood_settle_time * 20);
    }

    asio::io_context io;
    int floods = 0;
    std::shared_ptr<HandshakeSlots> slots =
        HandshakeSlots::create(io.get_executor(), 2, [this] { ++floods; });
    std::vector<std::optional<HandshakeSlots::Slot>> taken;
    std::vector<bool> cut_short;
    // Whose client's bytes wait, unread by its connection so far.
    std::vector<bool> unread_bytes;
};

TEST_F(SlotsFixture, ANewConnectionCutsShortTheOneThatHasWaitedLongest) {
    take_one();
    take_one();
    EXPECT_TRUE(cut_short_ones().empty());
    take_one();
    EXPECT_EQ(cut_short_ones(), std::vector<std::size_t>{0});
    // The next connection waits until the one cut short has ended, which frees none of the
    // others' slots.
    bool room = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto waiting = slots->wait_for_room();
            co_await std::move(waiting);
            room = true;
        },
        asio::detached);
    run_ready();
    EXPECT_FALSE(room);
    give_back(0);
    EXPECT_TRUE(room);
    take_one();
    EXPECT_EQ(cut_short_ones(), (std::vector<std::size_t>{0, 1}));
    // A slot given back in time is free for the next one, which cuts nobody short.
    give_back(2);
    take_one();
    EXPECT_EQ(cut_short_ones(), (std::vector<std::size_t>{0, 1}));
}

TEST_F(SlotsFixture, TheHolderToCutShortIsChosenByItsSourceAndItsProgressSoFar) {
    PlaceSource other{};
    other[0] = 1;
    take_one();
    take_one();
    taken[0]->advance(HandshakeProgress::tls_begun);
    run_ready();
    take_one();
    EXPECT_EQ(cut_short_ones(), std::vector<std::size_t>{1}) << "it had come less far";
    give_back(1);
    take_one(other);
    EXPECT_EQ(cut_short_ones(), (std::vector<std::size_t>{1, 2}))
        << "the source that held both slots gives one up";
    give_back(2);
    take_one();
    EXPECT_EQ(cut_short_ones(), (std::vector<std::size_t>{0, 1, 2}))
        << "a newcomer from the first source takes from its own, though the other came less far";
}

// A connection counts as having sent something once its client's bytes have arrived, though its
// thread has not read them yet.
TEST_F(SlotsFixture, BytesThatWaitUnreadCountAsSent) {
    take_one();
    take_one();
    unread_bytes[0] = true;
    take_one();
    EXPECT_EQ(cut_short_ones(), std::vector<std::size_t>{1})
        << "the older one would go among equals";
    // A refused connection stays the first to go, whatever it sends.
    unread_bytes[2] = true;
    taken[2]->advance(HandshakeProgress::refused);
    give_back(1);
    take_one();
    EXPECT_EQ(cut_short_ones(), (std::vector<std::size_t>{1, 2}));
}

TEST_F(SlotsFixture, AFloodIsOverOnceEverySlotIsFreeAfterAllWereTaken) {
    take_one();
    give_back(0);
    settle();
    EXPECT_EQ(floods, 0) << "the bound was never reached";

    take_one();
    take_one();
    give_back(1);
    settle();
    EXPECT_EQ(floods, 0) << "one handshake is still going on";
    give_back(2);
    settle();
    EXPECT_EQ(floods, 1);

    // Slots that go with their owners are given back too, cut short or not.
    take_one();
    take_one();
    take_one();
    taken.clear();
    settle();
    EXPECT_EQ(floods, 2);
}

}  // namespace
}  // namespace vemto::daemon::network
