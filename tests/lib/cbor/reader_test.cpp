/*
 * Checks the CBOR Reader layer by layer. read_header decodes one item head into kind, argument,
 * indefinite flag and float value. skip walks one whole item and reports malformed or cut input as
 * a DecodeError. enter and leave spend and return a nesting budget, and append_string joins a
 * string's chunks. Inputs are written as hex or built with the test builder, and remaining() after
 * each call shows how many bytes the reader used.
 */
#include "vemto_lib/cbor/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/cbor_builder.hpp"

namespace vemto_lib::cbor {
namespace {

namespace build = vemto_test::cbor;

TEST(CborReader, ReadsHeadsOfEveryKind) {
    // Each case holds only a head, so argument is the value carried in the head itself, such as a
    // string length, a count or a tag number, not any content.
    struct Case {
        std::string hex;
        ItemKind kind;
        std::uint64_t argument;
        bool indefinite;
    };
    const Case cases[] = {
        {"17", ItemKind::unsigned_integer, 23, false},
        {"1b0000000100000000", ItemKind::unsigned_integer, 0x100000000, false},
        {"3818", ItemKind::negative_integer, 24, false},
        {"5f", ItemKind::bytes, 0, true},
        {"7903e8", ItemKind::text, 1000, false},
        {"9f", ItemKind::array, 0, true},
        {"b90100", ItemKind::map, 256, false},
        {"c2", ItemKind::tag, 2, false},
        {"f5", ItemKind::boolean, 1, false},
        {"f6", ItemKind::null, 0, false},
        {"f7", ItemKind::undefined, 0, false},
        {"f0", ItemKind::simple, 16, false},
        {"f8ff", ItemKind::simple, 255, false},
        {"ff", ItemKind::break_code, 0, false},
    };
    for (const auto& c : cases) {
        const auto data = build::hex(c.hex).bytes;
        Reader reader(data);
        auto head = reader.read_header();
        ASSERT_TRUE(head) << c.hex;
        EXPECT_EQ(head->kind, c.kind) << c.hex;
        EXPECT_EQ(head->argument, c.argument) << c.hex;
        EXPECT_EQ(head->indefinite, c.indefinite) << c.hex;
        // Zero remaining shows read_header used just the head bytes: for "7903e8" it reads the
        // two-byte length 1000 and stops, without needing the thousand text bytes it announces.
        EXPECT_EQ(reader.remaining(), 0u) << c.hex;
    }
}

TEST(CborReader, ReadsFloatsOfEveryWidth) {
    // Covers the half, single and double widths, including a negative subnormal half and a half
    // infinity; EXPECT_EQ compares exactly, so widening each to double must lose nothing.
    const std::pair<std::string, double> cases[] = {
        {"f93e00", 1.5},          {"f98001", -5.960464477539063e-08}, {"f97c00", INFINITY},
        {"fa47c35000", 100000.0}, {"fb3ff199999999999a", 1.1},
    };
    for (const auto& [hex, value] : cases) {
        const auto data = build::hex(hex).bytes;
        Reader reader(data);
        auto head = reader.read_header();
        ASSERT_TRUE(head) << hex;
        EXPECT_EQ(head->kind, ItemKind::floating) << hex;
        EXPECT_EQ(head->float_value, value) << hex;
    }
}

TEST(CborReader, RefusesMalformedItemsWithTheirOffset) {
    // Each offset is the index of the head where decoding fails, one byte per hex pair: in "82 01
    // 3e" the array head and its first element take bytes 0 and 1, so the reserved head sits at 2.
    // Invalid UTF-8 is reported at the text's own head, offset 0, not at the bad byte.
    const std::pair<std::string, std::size_t> cases[] = {
        {"1c", 0},                 // reserved additional information
        {"82 01 3e", 2},           // reserved, inside an array
        {"1f", 0},                 // integers have no indefinite form
        {"82 00 ff", 2},           // break inside a definite array
        {"ff", 0},                 // break outside any container
        {"bf 01 ff", 2},           // indefinite map ending between a key and its value
        {"62 c3 28", 0},           // invalid UTF-8 in a text
        {"7f 61 61 41 62 ff", 3},  // a byte chunk inside a text
        {"7f 7f ff ff", 1},        // a nested indefinite chunk
        {"f8 10", 0},              // a simple value below 32 in its two-byte form
        {"9f c1 ff", 2},           // a tag with nothing but a break after it
    };
    for (const auto& [hex, offset] : cases) {
        const auto data = build::hex(hex).bytes;
        Reader reader(data);
        EXPECT_EQ(reader.skip(), std::unexpected(DecodeError::syntax(offset))) << hex;
    }
}

TEST(CborReader, ReportsDataThatEndsEarly) {
    // Every input stops before its item is complete, from empty data to an eight-byte array count
    // of 2^32 with no elements behind it; each must report the end of data, not a syntax error.
    for (const char* hex : {"", "19 01", "63 61 62", "82 01", "9f 01", "c1", "bf 01", "7f 61 61",
                            "9b 00 00 00 01 00 00 00 00"}) {
        const auto data = build::hex(hex).bytes;
        Reader reader(data);
        EXPECT_EQ(reader.skip(), std::unexpected(DecodeError::unexpected_end())) << hex;
    }
}

TEST(CborReader, SkipsExactlyOneItem) {
    // One map with a tag, a chunked text and an indefinite map inside an indefinite array, plus a
    // byte-string key with a double value, followed by a separate one-byte integer.
    const auto data =
        build::sequence({
                            build::map({{"a", build::indefinite_array(
                                                  {build::tag(1, 5), build::text_chunks({"x", "y"}),
                                                   build::indefinite_map({{1, build::null()}})})},
                                        {build::bytes("k"), build::float64(2.5)}}),
                            build::hex("07"),
                        })
            .bytes;
    Reader reader(data);
    ASSERT_TRUE(reader.skip());
    // Only the trailing 07 is left, so skip stopped right after the first item, having closed
    // every nested container.
    EXPECT_EQ(reader.remaining(), 1u);
}

TEST(CborReader, SkipsItemsNestedFarBeyondAnyStackDepth) {
    // A million levels is far deeper than one call frame per level could be expected to reach on a
    // normal thread stack.
    const std::size_t depth = 1'000'000;
    auto nested = build::nested_arrays(depth, build::indefinite_map({{"k", build::tag(9, 1)}}));
    // The extra byte after the nesting shows whether skip stops exactly at the item's end.
    nested.bytes.push_back(0x07);
    Reader reader(nested.bytes);
    ASSERT_TRUE(reader.skip());
    EXPECT_EQ(reader.remaining(), 1u);

    nested.bytes.resize(depth);  // the innermost item is missing
    // Every level is still open when the bytes run out, so the reader must hit the end of data
    // deep inside and report unexpected_end.
    Reader truncated(nested.bytes);
    EXPECT_EQ(truncated.skip(), std::unexpected(DecodeError::unexpected_end()));
}

TEST(CborReader, NestingBudgetAllowsExactlyItsLevels) {
    const std::uint8_t data[] = {0};
    // A budget of 3: three enter calls succeed and the fourth fails; one leave returns a level, so
    // the next enter succeeds again. The data byte is never read.
    Reader reader(data, 3);
    for (int level = 0; level < 3; ++level) {
        ASSERT_TRUE(reader.enter());
    }
    EXPECT_EQ(reader.enter(), std::unexpected(DecodeError::recursion_limit_exceeded()));
    reader.leave();
    EXPECT_TRUE(reader.enter());
}

TEST(CborReader, JoinsStringChunks) {
    // The middle chunk is empty and adds nothing; append_string appends each chunk's bytes in
    // order, giving abc followed by the two-byte UTF-8 character.
    const auto data = build::text_chunks({"ab", "", "c\xC3\xA9"}).bytes;
    Reader reader(data);
    auto head = reader.read_header();
    ASSERT_TRUE(head);
    std::string text;
    ASSERT_TRUE(reader.append_string(*head, text));
    EXPECT_EQ(text, "abc\xC3\xA9");
}

}  // namespace
}  // namespace vemto_lib::cbor
