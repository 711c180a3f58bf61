#include "network/accept_gate.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/log_capture.hpp"

namespace vemto::daemon::network {
namespace {

// A gate on one thread's context that the test runs step by step, with room for `capacity`
// connections; beyond it, a newcomer may come in place of one of `displaceable` connections in
// their handshake as long as `in_place` says so. Only one wait for room at a time, as in the
// listener.
struct GateFixture : ::testing::Test {
    void run_ready() {
        io.restart();
        io.poll();
    }
    // Starts waiting for room, with `displaceable` connections in the handshake.
    void wait_for_room() {
        entry.reset();
        asio::co_spawn(io, gate->wait_for_room([this] { return displaceable; }),
                       [this](const std::exception_ptr&, AcceptGate::Entry got) { entry = got; });
        run_ready();
    }
    void admit(std::size_t count) {
        for (std::size_t index = 0; index < count; ++index) {
            tickets.push_back(gate->admit(AcceptGate::Entry::plain));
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
    std::size_t displaceable = 0;
    std::shared_ptr<AcceptGate> gate =
        AcceptGate::create(io.get_executor(), [this](std::size_t connections) -> ClientAdmission {
            if (connections < capacity) {
                return {};
            }
            return {in_place ? ClientRoom::in_place_of_another : ClientRoom::none,
                    std::to_string(connections) + " connected"};
        });
    std::vector<AcceptGate::Ticket> tickets;
    std::optional<AcceptGate::Entry> entry;
};

TEST_F(GateFixture, ANewcomerWaitsUntilAConnectionEndsAndTheShortageIsLoggedOnce) {
    admit(3);
    capacity = 2;
    wait_for_room();
    EXPECT_FALSE(entry);
    EXPECT_EQ(gate->connections(), 3u);
    // A connection that ends wakes the gate, which finds no room yet and says nothing again.
    leave(1);
    EXPECT_FALSE(entry);
    EXPECT_EQ(warnings(), std::vector<std::string>{
                              "warning No room for another client (3 connected): new clients wait "
                              "until clients leave or descriptors are freed"});
    leave(1);
    EXPECT_EQ(entry, AcceptGate::Entry::plain);
    EXPECT_EQ(gate->connections(), 1u);

    // Once a client has come in, the next shortage is logged again.
    admit(1);
    wait_for_room();
    EXPECT_FALSE(entry);
    EXPECT_EQ(warnings().size(), 2u);
    leave(2);
    EXPECT_EQ(entry, AcceptGate::Entry::plain);
}

TEST_F(GateFixture, WithoutRoomANewcomerComesOnlyInPlaceOfOneInItsHandshake) {
    admit(3);
    in_place = true;
    // Nobody to give way: the newcomer waits like any other.
    wait_for_room();
    EXPECT_FALSE(entry);
    EXPECT_EQ(warnings().size(), 1u);
    displaceable = 1;
    leave(1);
    EXPECT_EQ(entry, AcceptGate::Entry::in_place_of_another);

    // Coming in place of another does not end the shortage: it is not logged again.
    tickets.push_back(gate->admit(AcceptGate::Entry::in_place_of_another));
    displaceable = 0;
    wait_for_room();
    EXPECT_FALSE(entry);
    EXPECT_EQ(warnings().size(), 1u);
    leave(2);
    EXPECT_EQ(entry, AcceptGate::Entry::plain);
}

TEST_F(GateFixture, AnAcceptThatFindsNoDescriptorIsLoggedOncePerShortage) {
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
    admit(1);
    sit_out();
    EXPECT_EQ(warnings().size(), 2u);
}

}  // namespace
}  // namespace vemto::daemon::network
