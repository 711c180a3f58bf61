#include "requests/client_room.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "support/scoped_descriptor_limit.hpp"
#include "vemto_lib/platform/file.hpp"

namespace vemto::daemon::requests {
namespace {

using network::ClientRoom;

// Clients come in while their socket and a log they may follow stay above the 18 the daemon
// keeps, and up to half of what tasks may take: (limit - start reserve) / 4 connections. Beyond
// either, a newcomer comes only in place of a client in its handshake, and only while a
// descriptor above what the daemon keeps is free for the moment that takes.
TEST(ClientRoom, ClientsComeInAboveWhatTheDaemonKeepsAndUpToTheirShare) {
    const struct {
        std::size_t limit;
        std::size_t free;
        std::size_t connections;
        ClientRoom room;
    } cases[] = {
        {64, 20, 11, ClientRoom::free},
        {64, 19, 11, ClientRoom::in_place_of_another},
        {64, 18, 11, ClientRoom::none},
        {64, 0, 0, ClientRoom::none},
        {64, 40, 12, ClientRoom::in_place_of_another},
        {1024, 500, 191, ClientRoom::free},
        {1024, 500, 192, ClientRoom::in_place_of_another},
        {4096, 2000, 959, ClientRoom::free},
        {4096, 2000, 960, ClientRoom::in_place_of_another},
        {4096, 18, 0, ClientRoom::none},
    };
    for (const auto& test_case : cases) {
        const auto admission = client_admission({test_case.limit, test_case.limit - test_case.free},
                                                test_case.connections);
        EXPECT_EQ(admission.room, test_case.room)
            << test_case.free << " free of " << test_case.limit << ", " << test_case.connections
            << " connected";
        EXPECT_EQ(admission.why.empty(), test_case.room == ClientRoom::free) << admission.why;
    }
}

TEST(ClientRoom, SaysWhatIsShort) {
    EXPECT_EQ(client_admission({256, 237}, 3).why,
              "237 of 256 descriptors in use, 18 kept for saves and task starts");
    EXPECT_EQ(client_admission({256, 100}, 48).why,
              "48 clients connected, at most 48 under a limit of 256 descriptors");
}

// A daemon whose descriptors are all in use has no room, whether or not it could count them.
TEST(ClientRoom, ADaemonThatCannotEvenCountItsDescriptorsHasNoRoom) {
    // The sanitizers check the first virtual call of each type through a pipe of their own: the
    // calls on the way are made once while descriptors are free.
    EXPECT_TRUE(platform::is_descriptor_shortage(std::error_code(EMFILE, std::system_category())));
    EXPECT_EQ(client_admission({64, 64}, 0).room, ClientRoom::none);
    // Not a descriptor is left, not even the one the count would list them with.
    const vemto_test::ScopedDescriptorLimit limit(0);
    std::vector<vemto_lib::platform::UniqueFd> every_last_one;
    while (true) {
        vemto_lib::platform::UniqueFd taken(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (taken.get() < 0) {
            ASSERT_EQ(errno, EMFILE);
            break;
        }
        every_last_one.push_back(std::move(taken));
    }
    EXPECT_EQ(client_admission_now(0).room, ClientRoom::none);
}

// Connections in their handshake hold at most half of the clients' room, and never more than
// the bound that holds without a limit: under any limit, connections that never hand over the
// secret fill the slots and give way to one another long before they fill the room.
TEST(ClientRoom, HandshakesHoldAtMostHalfOfTheClientsRoom) {
    const struct {
        std::size_t limit;
        std::size_t slots;
    } cases[] = {
        {8, 1}, {64, 6}, {256, 24}, {1024, 64}, {1u << 20, 64},
    };
    for (const auto& test_case : cases) {
        EXPECT_EQ(handshake_slots(test_case.limit), test_case.slots) << test_case.limit;
    }
}

}  // namespace
}  // namespace vemto::daemon::requests
