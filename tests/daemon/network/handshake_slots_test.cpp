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
    void take_one(PlaceSource source = {}, bool in_place_of_another = false) {
        const std::size_t index = taken.size();
        cut_short.push_back(false);
        taken.emplace_back(slots->take(
            source, [this, index] { cut_short[index] = true; }, in_place_of_another));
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

// While the daemon has no room for another connection, a newcomer takes a free slot only in place
// of a connection that has sent nothing: one on its way through TLS is done in a moment.
TEST_F(SlotsFixture, WithoutRoomANewcomerDisplacesOnlyAConnectionThatHasSentNothing) {
    slots = HandshakeSlots::create(io.get_executor(), 8, {});
    PlaceSource other{};
    other[0] = 1;
    take_one(other);
    take_one();
    take_one();
    taken[1]->advance(HandshakeProgress::tls_begun);
    taken[2]->advance(HandshakeProgress::tls_begun);
    EXPECT_EQ(slots->displaceable(), 1u);
    take_one({}, true);
    EXPECT_EQ(cut_short_ones(), std::vector<std::size_t>{0})
        << "though the newcomer's own source holds more";
    // Until the one cut short has ended, nobody else gives way.
    EXPECT_EQ(slots->displaceable(), 0u);
    give_back(0);
    taken[3]->advance(HandshakeProgress::tls_done);
    EXPECT_EQ(slots->displaceable(), 0u);

    // A holder counted as idle that moved on before the newcomer came still gives way, so the
    // newcomer never comes in beside it.
    take_one({}, true);
    EXPECT_EQ(cut_short_ones(), (std::vector<std::size_t>{0, 1}));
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
