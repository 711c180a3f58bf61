#include "network/accept_gate.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <string>
#include <vector>

#include "support/log_capture.hpp"

namespace vemto::daemon::network {
namespace {

// A gate on one thread's context that the test runs step by step, with room for `capacity`
// connections; beyond it, a newcomer may come in place of one in its handshake as long as
// `in_place` says so and the handshake slots are `full`. Only one wait for room at a time, as in
// the listener. The gate's clock is the test's.
struct GateFixture : ::testing::Test {
    void run_ready() {
        io.restart();
        io.poll();
    }
    void wait_for_room() {
        let_in = false;
        asio::co_spawn(io, gate->wait_for_room([this] { return full; }),
                       [this](const std::exception_ptr&) { let_in = true; });
        run_ready();
    }
    void admit(std::size_t count) {
        for (std::size_t index = 0; index < count; ++index) {
            tickets.push_back(gate->admit());
        }
    }
    void leave(std::size_t count) {
        tickets.resize(tickets.size() - count);
        run_ready();
    }
    std::vector<std::string> warnings() const {
        std::vector<std::string> lines;
        for (const auto& line : log.lines()) {
            if (line.starts_with("warning ")) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    vemto_test::LogCapture log{"vemto::daemon::network::socket"};
    asio::io_context io;
    std::size_t capacity = 2;
    bool in_place = false;
    bool full = false;
    std::chrono::steady_clock::time_point now{};
    std::shared_ptr<AcceptGate> gate = AcceptGate::create(
        io.get_executor(),
        [this](std::size_t connections) -> ClientAdmission {
            if (connections < capacity) {
                return {};
            }
            return {in_place ? ClientRoom::in_place_of_another : ClientRoom::none,
                    std::to_string(connections) + " connected"};
        },
        [this] { return now; });
    std::vector<AcceptGate::Ticket> tickets;
    bool let_in = false;
};

TEST_F(GateFixture, ANewcomerWaitsUntilAConnectionEndsAndAShortageIsLoggedAtMostOnceAMinute) {
    admit(3);
    wait_for_room();
    EXPECT_FALSE(let_in);
    EXPECT_EQ(gate->connections(), 3u);
    // A connection that ends wakes the gate, which finds no room yet and says nothing again.
    leave(1);
    EXPECT_FALSE(let_in);
    EXPECT_EQ(warnings(), std::vector<std::string>{
                              "warning No room for another client (3 connected): new clients wait "
                              "until clients leave or descriptors are freed"});
    leave(1);
    EXPECT_TRUE(let_in);
    EXPECT_EQ(gate->connections(), 1u);

    // Room that comes and goes within the minute is not worth another line.
    for (int shortage = 0; shortage < 3; ++shortage) {
        admit(2);
        wait_for_room();
        EXPECT_FALSE(let_in);
        leave(2);
        EXPECT_TRUE(let_in);
        now += std::chrono::seconds(19);
    }
    EXPECT_EQ(warnings().size(), 1u);
    now += std::chrono::seconds(3);
    admit(2);
    wait_for_room();
    EXPECT_EQ(warnings().size(), 2u);
    leave(2);
}

TEST_F(GateFixture, WithoutRoomANewcomerComesInPlaceOfAnotherOnlyWhenEveryHandshakeSlotIsTaken) {
    admit(3);
    in_place = true;
    // A free slot would leave the one that gives way in its place: the newcomer waits.
    wait_for_room();
    EXPECT_FALSE(let_in);
    full = true;
    leave(1);
    EXPECT_TRUE(let_in);

    // Where the room allows nobody, a full set of slots changes nothing.
    in_place = false;
    wait_for_room();
    EXPECT_FALSE(let_in);
    leave(1);
    EXPECT_TRUE(let_in);
}

// With no client connected, no connection ends to wake the gate: it asks again by itself, so that
// descriptors that tasks give back let newcomers in.
TEST_F(GateFixture, WithoutAConnectionToEndTheGateAsksAgainForRoomFreedElsewhere) {
    capacity = 0;
    wait_for_room();
    EXPECT_FALSE(let_in);
    capacity = 1;
    io.restart();
    while (!let_in && io.run_one() > 0) {
    }
    EXPECT_TRUE(let_in);
}

TEST_F(GateFixture, AnAcceptThatFindsNoDescriptorIsLoggedAsAnyShortage) {
    // Each wait ends when a connection ends.
    const auto sit_out = [this] {
        bool over = false;
        asio::co_spawn(io, gate->sit_out_shortage("Failed connecting to client: EMFILE"),
                       [&over](const std::exception_ptr&) { over = true; });
        run_ready();
        EXPECT_FALSE(over);
        leave(1);
        EXPECT_TRUE(over);
    };
    admit(3);
    sit_out();
    sit_out();
    EXPECT_EQ(warnings(), std::vector<std::string>{"warning Failed connecting to client: EMFILE"});
    now += AcceptGate::shortage_warning_interval;
    admit(1);
    sit_out();
    EXPECT_EQ(warnings().size(), 2u);
}

}  // namespace
}  // namespace vemto::daemon::network
