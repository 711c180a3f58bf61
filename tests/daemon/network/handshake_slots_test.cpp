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

// Slots on one thread's context, each taken by a coroutine once one is free, as the listener does.
struct SlotsFixture : ::testing::Test {
    void take_one() {
        taken.emplace_back();
        const std::size_t index = taken.size() - 1;
        asio::co_spawn(
            io,
            [this, index]() -> asio::awaitable<void> {
                auto waiting = slots->wait_for_free_slot();
                co_await std::move(waiting);
                taken[index] = slots->take();
            },
            asio::detached);
        run_ready();
    }
    void give_back(std::size_t index) {
        taken[index]->give_back();
        run_ready();
    }
    std::size_t holding() const {
        return static_cast<std::size_t>(
            std::ranges::count_if(taken, [](const auto& slot) { return slot.has_value(); }));
    }
    void run_ready() {
        io.restart();
        io.poll();
    }
    // Runs until nothing but waiting takers is left, the end of a flood included.
    void settle() {
        io.restart();
        io.run_for(HandshakeSlots::flood_settle_time * 20);
    }

    asio::io_context io;
    int floods = 0;
    std::shared_ptr<HandshakeSlots> slots =
        HandshakeSlots::create(io.get_executor(), 2, [this] { ++floods; });
    std::vector<std::optional<HandshakeSlots::Slot>> taken;
};

TEST_F(SlotsFixture, AThirdTakerWaitsUntilASlotComesBack) {
    take_one();
    take_one();
    take_one();
    EXPECT_EQ(holding(), 2u);
    give_back(0);
    EXPECT_EQ(holding(), 3u);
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

    // A slot that goes with its owner is given back too.
    take_one();
    take_one();
    taken.clear();
    settle();
    EXPECT_EQ(floods, 2);
}

}  // namespace
}  // namespace vemto::daemon::network
