/*
 * Checks that `SpareBuffer` lends an empty buffer while it holds none, keeps the roomier of two
 * returned buffers, and lends it only once, so the next take gets capacity zero.
 */
#include "requests/spare_buffer.hpp"

#include <gtest/gtest.h>

namespace vemto::daemon::requests {
namespace {

std::vector<std::uint8_t> with_room(std::size_t room) {
    std::vector<std::uint8_t> buffer;
    buffer.reserve(room);
    return buffer;
}

TEST(SpareBuffer, LendsTheRoomiestBufferGivenBackToOneTakerAtATime) {
    SpareBuffer spare;
    EXPECT_EQ(spare.take().capacity(), 0u);
    spare.give_back(with_room(1000));
    spare.give_back(with_room(10));
    const auto taken = spare.take();
    EXPECT_EQ(taken.capacity(), 1000u);
    EXPECT_EQ(spare.take().capacity(), 0u);
}

}  // namespace
}  // namespace vemto::daemon::requests
