#include "network/secret.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace vemto::daemon::network {
namespace {

std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(SecretMatches, OnlyTheSameBytesInTheSameOrderMatch) {
    const std::string_view secret = "Ab3xYz";
    const std::pair<std::string_view, bool> cases[] = {
        {"Ab3xYz", true},  {"Ab3xY", false}, {"Ab3xYz\n", false}, {"ab3xyz", false},
        {"zYx3bA", false}, {"", false},      {"Ab3xYZ", false},
    };
    for (const auto& [received, expected] : cases) {
        EXPECT_EQ(secret_matches(bytes(received), bytes(secret)), expected) << received;
    }
    EXPECT_TRUE(secret_matches(bytes(""), bytes("")));
}

}  // namespace
}  // namespace vemto::daemon::network
