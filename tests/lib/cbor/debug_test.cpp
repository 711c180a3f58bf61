/*
 * Pins the debug text of every kind of CBOR value against a table of expected strings.
 */
#include "vemto_lib/cbor/debug.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "vemto_lib/format/debug.hpp"

namespace vemto_lib::cbor {
namespace {

TEST(CborDebug, EveryKindOfValue) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        Value value;
        std::string expected;
    };
    // A negative Integer holding n stands for -1 - n, so {true, 0} prints -1 and {true, max}
    // prints -18446744073709551616. Floats keep a fractional part even when whole, as 2.0 shows,
    // and text is printed quoted with its newline escaped.
    const std::vector<Case> cases = {
        {Value{Integer{false, max}}, "Integer(18446744073709551615)"},
        {Value{Integer{true, 0}}, "Integer(-1)"},
        {Value{Integer{true, max}}, "Integer(-18446744073709551616)"},
        {Value{Bytes{1, 255}}, "Bytes([1, 255])"},
        {Value{1.5}, "Float(1.5)"},
        {Value{2.0}, "Float(2.0)"},
        {Value{std::string("a\n")}, R"(Text("a\n"))"},
        {Value{false}, "Bool(false)"},
        {Value{Null{}}, "Null"},
        {Value{Tag{1, std::make_shared<const Value>(Value{Integer{false, 5}})}},
         "Tag(1, Integer(5))"},
        {Value{Array{Value{Null{}}, Value{Array{}}}}, "Array([Null, Array([])])"},
        {Value{Map{}}, "Map({})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format::debug_text(c.value), c.expected);
    }
}

}  // namespace
}  // namespace vemto_lib::cbor
