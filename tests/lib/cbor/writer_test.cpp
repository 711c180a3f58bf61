/*
 * Checks that Writer produces the shortest definite CBOR form for each value by comparing its
 * buffer with golden hex. Each WrittenForm pairs a name with a lambda that calls a fresh Writer.
 * The parameterized test runs the lambda, then compares the whole buffer, so forms from several
 * calls must appear back to back in call order. The name also becomes the generated test's suffix.
 */
#include "vemto_lib/cbor/writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "support/cbor_builder.hpp"

namespace vemto_lib::cbor {
namespace {

using vemto_test::cbor::hex;

struct WrittenForm {
    std::string name;
    std::function<void(Writer&)> write;
    std::string expected_hex;
};

class WrittenForms : public ::testing::TestWithParam<WrittenForm> {};

TEST_P(WrittenForms, AreShortestDefiniteForms) {
    Writer writer;
    GetParam().write(writer);
    // The whole buffer is compared, so an extra or missing byte fails as well as a wrong head.
    EXPECT_EQ(writer.buffer(), hex(GetParam().expected_hex).bytes);
}

// Joins part the given number of times; repeated("61", 24) gives the hex of 24 'a' bytes.
std::string repeated(std::string_view part, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += part;
    }
    return out;
}

// Negatives store minus one minus the value: -1 gives argument 0 (20), -25 gives 24 (3818), and
// the int64 minimum gives 2^63 - 1, which still fits the eight-byte form 3b7fffffffffffffff.
const std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();

// The unsigned pairs sit on each width boundary: 23 is the largest value kept in the first byte,
// 24 moves to a one-byte argument (1818), 256 to two bytes, 65536 to four and 0x100000000 to
// eight.
INSTANTIATE_TEST_SUITE_P(
    Golden, WrittenForms,
    ::testing::Values(
        WrittenForm{"zero", [](Writer& w) { w.unsigned_integer(0); }, "00"},
        WrittenForm{"largest_inline", [](Writer& w) { w.unsigned_integer(23); }, "17"},
        WrittenForm{"smallest_one_byte", [](Writer& w) { w.unsigned_integer(24); }, "1818"},
        WrittenForm{"largest_one_byte", [](Writer& w) { w.unsigned_integer(255); }, "18ff"},
        WrittenForm{"smallest_two_bytes", [](Writer& w) { w.unsigned_integer(256); }, "190100"},
        WrittenForm{"largest_two_bytes", [](Writer& w) { w.unsigned_integer(65535); }, "19ffff"},
        WrittenForm{"smallest_four_bytes", [](Writer& w) { w.unsigned_integer(65536); },
                    "1a00010000"},
        WrittenForm{"largest_four_bytes", [](Writer& w) { w.unsigned_integer(0xFFFFFFFF); },
                    "1affffffff"},
        WrittenForm{"smallest_eight_bytes", [](Writer& w) { w.unsigned_integer(0x100000000); },
                    "1b0000000100000000"},
        WrittenForm{
            "largest_unsigned",
            [](Writer& w) { w.unsigned_integer(std::numeric_limits<std::uint64_t>::max()); },
            "1bffffffffffffffff"},
        WrittenForm{"signed_positive", [](Writer& w) { w.signed_integer(1000); }, "1903e8"},
        WrittenForm{"minus_one", [](Writer& w) { w.signed_integer(-1); }, "20"},
        WrittenForm{"minus_24", [](Writer& w) { w.signed_integer(-24); }, "37"},
        WrittenForm{"minus_25", [](Writer& w) { w.signed_integer(-25); }, "3818"},
        WrittenForm{"minus_256", [](Writer& w) { w.signed_integer(-256); }, "38ff"},
        WrittenForm{"minus_257", [](Writer& w) { w.signed_integer(-257); }, "390100"},
        WrittenForm{"i32_min", [](Writer& w) { w.signed_integer(-2147483648); }, "3a7fffffff"},
        WrittenForm{"i64_min", [](Writer& w) { w.signed_integer(i64_min); }, "3b7fffffffffffffff"},
        WrittenForm{"empty_text", [](Writer& w) { w.text(""); }, "60"},
        WrittenForm{"text", [](Writer& w) { w.text("Close"); }, "65436c6f7365"},
        WrittenForm{"text_of_24_bytes", [](Writer& w) { w.text(std::string(24, 'a')); },
                    "7818" + repeated("61", 24)},
        WrittenForm{"utf8_text", [](Writer& w) { w.text("\xC3\xA9"); }, "62c3a9"},
        WrittenForm{"bytes",
                    [](Writer& w) {
                        // A zero byte and a 255 byte check that content follows the length head 42
                        // unchanged.
                        const std::uint8_t content[] = {0, 255};
                        w.bytes(content);
                    },
                    "4200ff"},
        WrittenForm{"array_and_map_heads",
                    [](Writer& w) {
                        // array and map write only the count head and no elements; map(24) needs
                        // the one-byte form b818, just as integers do.
                        w.array(2);
                        w.map(0);
                        w.map(24);
                    },
                    "82a0b818"},
        WrittenForm{"booleans_and_null",
                    [](Writer& w) {
                        // false, true and null are single bytes: f4, f5 and f6.
                        w.boolean(false);
                        w.boolean(true);
                        w.null();
                    },
                    "f4f5f6"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vemto_lib::cbor
