/*
 * Pins the program and protocol version strings the library exports.
 */
#include "vemto_lib/version.hpp"

#include <gtest/gtest.h>

TEST(Version, ProgramAndProtocolVersions) {
    EXPECT_EQ(vemto_lib::program_version, "4.0.5");
    EXPECT_EQ(vemto_lib::protocol_version, "0.32.0");
}
