/*
 * Tests the CBOR readers on items made with the test builder, each case pairing an input with the
 * exact value or error expected. The decode helper wraps an item's bytes in a Reader and applies
 * one reader function. Probe and its field table model a record so that read_record, read_variant
 * and read_struct_variant can be checked for the shapes they accept, the keys they skip, and the
 * exact error text and byte offsets they report.
 */
#include "vemto_lib/cbor/decode.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/cbor_builder.hpp"

namespace vemto_lib::cbor {
namespace {

namespace build = vemto_test::cbor;
using build::Item;

// An expected semantic error that carries no byte offset.
DecodeError semantic(std::string message) {
    return DecodeError::semantic(std::nullopt, std::move(message));
}

// Works with any reader taking a Reader&; the Reader is built over item.bytes and the item
// outlives the call.
template <class Read>
auto decode(const Item& item, Read read) {
    Reader reader(item.bytes);
    return read(reader);
}

TEST(CborDecode, ReadsUnsignedIntegers) {
    // Tags with no meaning for integers are passed over. Tag 2 reads its bytes as a big-endian
    // number with leading zeros dropped, so \x01\x00 is 256 and no bytes is 0, and tag 3 marks a
    // negative number. Nine bytes of value report "integer too large", while seventeen report
    // "bigint too large".
    const std::pair<Item, DecodeResult<std::uint64_t>> cases[] = {
        {Item(std::uint64_t{18446744073709551615u}), 18446744073709551615u},
        {build::tag(55, 7), 7},
        {build::tag(2, build::bytes(std::string("\x01\x00", 2))), 256},
        {build::tag(2, build::bytes(std::string(8, '\xff'))), 18446744073709551615u},
        {build::tag(2, build::bytes(std::string("\x00\x00", 2) + "\x05")), 5},
        {build::tag(2, build::bytes("")), 0},
        {-1, std::unexpected(semantic("unexpected negative integer"))},
        {build::tag(3, build::bytes("\x01")),
         std::unexpected(semantic("unexpected negative integer"))},
        {build::tag(2, build::bytes("\x01" + std::string(8, '\0'))),
         std::unexpected(semantic("integer too large"))},
        {build::tag(2, build::bytes("\x01" + std::string(16, '\0'))),
         std::unexpected(semantic("bigint too large"))},
        {build::tag(2, 5), std::unexpected(semantic("invalid type: integer `5`, expected bytes"))},
        {"5", std::unexpected(semantic("invalid type: string, expected integer"))},
        {build::float64(1.0),
         std::unexpected(semantic("invalid type: floating point `1.0`, expected integer"))},
    };
    for (const auto& [item, expected] : cases) {
        EXPECT_EQ(decode(item, read_unsigned), expected);
    }
}

TEST(CborDecode, ReadsSigned32BitIntegers) {
    // Tag 3 over byte 4 is -1 - 4 = -5. The head 3b with eight 0xff bytes is -1 - (2^64 - 1) =
    // -2^64, past any 64-bit value, so it reports "integer too large" rather than an i32 range
    // error.
    const std::pair<Item, DecodeResult<std::int32_t>> cases[] = {
        {2147483647, 2147483647},
        {std::int64_t{-2147483648}, -2147483648},
        {build::tag(3, build::bytes("\x04")), -5},
        {std::int64_t{2147483648},
         std::unexpected(semantic("invalid value: integer `2147483648`, expected i32"))},
        {std::int64_t{-2147483649},
         std::unexpected(semantic("invalid value: integer `-2147483649`, expected i32"))},
        {build::hex("3b ffffffffffffffff"), std::unexpected(semantic("integer too large"))},
        {build::tag(2, build::bytes("\x01" + std::string(8, '\0'))),
         std::unexpected(semantic("integer too large"))},
    };
    for (const auto& [item, expected] : cases) {
        EXPECT_EQ(decode(item, read_i32), expected);
    }
}

TEST(CborDecode, ReadsBooleansOnly) {
    // Tag 1 around a boolean is read through.
    EXPECT_EQ(decode(build::tag(1, build::boolean(true)), read_bool), true);
    EXPECT_EQ(decode(build::boolean(false), read_bool), false);
    for (const Item& item : {Item(1), build::null(), Item("true")}) {
        EXPECT_EQ(decode(item, read_bool),
                  std::unexpected(DecodeError::semantic(0, "expected bool")));
    }
    // The head of tag 1 takes one byte, so the integer it wraps, and the error, sit at offset 1.
    EXPECT_EQ(decode(build::tag(1, 0), read_bool),
              std::unexpected(DecodeError::semantic(1, "expected bool")));
}

TEST(CborDecode, ReadsTexts) {
    // The chunks of an indefinite text are joined.
    EXPECT_EQ(decode(build::text_chunks({"ab", "c"}), read_text), "abc");
    EXPECT_EQ(decode(build::tag(32, "x"), read_text), "x");
    EXPECT_EQ(decode(build::bytes("x"), read_text),
              std::unexpected(semantic("invalid type: bytes, expected string")));
    // 62 declares two bytes of text that are not valid UTF-8; the error points at the string's
    // head, offset 0.
    EXPECT_EQ(decode(build::hex("62 ff 41"), read_text), std::unexpected(DecodeError::syntax(0)));
}

TEST(CborDecode, ReadsListsFromArraysAndByteStrings) {
    // Byte strings, plain or chunked, count as lists of their bytes.
    const std::pair<Item, DecodeResult<std::vector<std::uint64_t>>> cases[] = {
        {build::array({1, 2, 3}), std::vector<std::uint64_t>{1, 2, 3}},
        {build::indefinite_array({4, build::tag(1, 4)}), std::vector<std::uint64_t>{4, 4}},
        {build::bytes("\x01\x02\x03"), std::vector<std::uint64_t>{1, 2, 3}},
        {build::byte_chunks({"\x07", "\xff"}), std::vector<std::uint64_t>{7, 255}},
        {build::bytes(""), std::vector<std::uint64_t>{}},
        {build::array({}), std::vector<std::uint64_t>{}},
        {build::map({}), std::unexpected(semantic("invalid type: map, expected array"))},
        // A declared length only hints the reservation; the data decides.
        {build::hex("9b 7fffffffffffffff 01"), std::unexpected(DecodeError::unexpected_end())},
    };
    for (const auto& [item, expected] : cases) {
        EXPECT_EQ(decode(item, read_unsigned_list), expected);
    }
    // Read as a list of texts, a byte string offers its byte 0x41 as integer 65, which is refused
    // as not a string.
    EXPECT_EQ(decode(build::bytes("\x41"), read_text_list),
              std::unexpected(semantic("invalid type: integer `65`, expected string")));
}

// A record of three fields, as a payload record would declare them.
struct Probe {
    std::string name;
    // Optional, to test absence by null, by undefined and by a missing key.
    std::optional<std::uint64_t> count;
    bool flag = false;
};

// read_probe_field receives indexes into this table, so its order fixes which member each index
// fills. count, marked false, may be left out, while a map without name is refused.
const Field probe_fields[] = {{"name"}, {"count", false}, {"flag"}};

// Each index fills one member and passes any reader error upward unchanged; index 2, flag, falls
// to default.
DecodeResult<void> read_probe_field(Reader& reader, Probe& probe, std::size_t index) {
    switch (index) {
        case 0: {
            auto name = read_text(reader);
            if (!name) {
                return std::unexpected(name.error());
            }
            probe.name = *name;
            return {};
        }
        case 1: {
            auto count = read_optional(reader, read_unsigned);
            if (!count) {
                return std::unexpected(count.error());
            }
            probe.count = *count;
            return {};
        }
        default: {
            auto flag = read_bool(reader);
            if (!flag) {
                return std::unexpected(flag.error());
            }
            probe.flag = *flag;
            return {};
        }
    }
}

DecodeResult<Probe> read_probe(Reader& reader) {
    Probe probe;
    // read_record calls back with the index in probe_fields of each known key it meets, and the
    // callback reads that key's value from the same reader.
    auto read = read_record(reader, probe_fields, [&](std::size_t index) {
        return read_probe_field(reader, probe, index);
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    return probe;
}

TEST(CborDecode, ReadsRecordsInEveryAcceptedShape) {
    // Key order, indefinite length, a tag around the map, byte-string or tagged keys and tagged
    // values are all accepted. Matching is case-sensitive, so "Name" is skipped as unknown, and
    // 1000 nested arrays under "extra" are skipped even though generic decoding refuses 257.
    const Item cases[] = {
        build::map({{"name", "n"}, {"flag", build::boolean(true)}, {"count", 3}}),
        build::indefinite_map({{"flag", build::boolean(true)}, {"count", 3}, {"name", "n"}}),
        build::tag(7, build::map({{build::bytes("name"), "n"},
                                  {build::tag(1, "count"), build::tag(1, 3)},
                                  {build::bytes("flag"), build::boolean(true)}})),
        // Unknown keys are skipped with their values, also when they repeat.
        build::map({{"Name", 1},
                    {"name", "n"},
                    {"extra", build::nested_arrays(1000, build::map({{"x", 1}}))},
                    {"extra", build::indefinite_map({{1, 2}})},
                    {"count", 3},
                    {"flag", build::boolean(true)}}),
    };
    for (const auto& item : cases) {
        auto probe = decode(item, read_probe);
        ASSERT_TRUE(probe) << error_text(probe.error());
        EXPECT_EQ(probe->name, "n");
        EXPECT_EQ(probe->count, 3u);
        EXPECT_TRUE(probe->flag);
    }
}

TEST(CborDecode, ReadsAbsentOptionalFieldsAsNone) {
    // Null and undefined both read as no count, as does leaving the key out below, although the
    // generic decoder refuses undefined.
    for (const Item& count : {build::null(), build::undefined()}) {
        auto probe =
            decode(build::map({{"name", "n"}, {"count", count}, {"flag", build::boolean(false)}}),
                   read_probe);
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->count, std::nullopt);
    }
    auto probe = decode(build::map({{"name", "n"}, {"flag", build::boolean(false)}}), read_probe);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->count, std::nullopt);
}

TEST(CborDecode, RefusesRecordsThatDoNotFit) {
    const auto flag = build::boolean(true);
    // Tag 1 around null is not taken as absence, so count then demands an integer. A
    // 4097-character key is refused like a chunked one. In 64 6e 61 6d ff the key is invalid UTF-8
    // and the error points at its head, offset 1 after the map head. The 1c value sits at offset
    // 22: map head 1, "name" 5, "a" 2, "flag" 5, true 1, "skipped" 8. The last map declares two
    // pairs but holds one, so the input runs out.
    const std::pair<Item, DecodeError> cases[] = {
        {build::map({{"flag", flag}}), semantic("missing field `name`")},
        {build::map({{"count", 1}}), semantic("missing field `name`")},
        {build::map({{"name", "a"}, {"name", "a"}, {"flag", flag}}),
         semantic("duplicate field `name`")},
        {build::map({{"name", "a"}, {"count", build::null()}, {"count", 1}}),
         semantic("duplicate field `count`")},
        {build::map({{"name", "a"}, {"count", build::tag(1, build::null())}, {"flag", flag}}),
         semantic("invalid type: null, expected integer")},
        {build::array({"a", 1, flag}), semantic("invalid type: sequence, expected map")},
        {build::map({{1, "a"}}), semantic("invalid type: integer `1`, expected str or bytes")},
        {build::map({{Item(std::string(4097, 'k')), "a"}}),
         semantic("invalid type: string, expected str or bytes")},
        {build::map({{build::text_chunks({"na", "me"}), "a"}}),
         semantic("invalid type: string, expected str or bytes")},
        {build::map({{build::hex("64 6e 61 6d ff"), "a"}}), DecodeError::syntax(1)},
        {build::map({{"name", "a"}, {"flag", flag}, {"skipped", build::hex("1c")}}),
         DecodeError::syntax(22)},
        {build::hex("a2 64 6e616d65 61 61"), DecodeError::unexpected_end()},
    };
    for (const auto& [item, expected] : cases) {
        EXPECT_EQ(decode(item, read_probe), std::unexpected(expected));
    }
}

const std::string_view names[] = {"Plain", "WithValue", "WithFields"};

TEST(CborDecode, ReadsEnumerationVariants) {
    // A variant is a plain name, a tagged name, or a one-entry map whose key, text or bytes, is
    // the name, whatever its value.
    const std::pair<Item, std::size_t> cases[] = {
        {"Plain", 0},
        {build::tag(1, "WithValue"), 1},
        {build::map({{"WithFields", 0}}), 2},
        {build::map({{build::bytes("Plain"), build::null()}}), 0},
    };
    for (const auto& [item, index] : cases) {
        auto variant = decode(item, [](Reader& r) { return read_variant(r, names); });
        ASSERT_TRUE(variant);
        EXPECT_EQ(variant->index, index);
    }
}

TEST(CborDecode, RefusesEnumerationsThatDoNotFit) {
    // Names match case-sensitively, and bytes that are not valid UTF-8 show in the message as the
    // replacement character. Only a definite map of exactly one entry is taken as a variant, and a
    // chunked name is refused.
    const std::pair<Item, DecodeError> cases[] = {
        {"plain", semantic("unknown variant `plain`, expected one of `Plain`, `WithValue`, "
                           "`WithFields`")},
        {build::map({{build::bytes("a\xff"), 1}}),
         semantic("unknown variant `a\xEF\xBF\xBD`, expected one of `Plain`, `WithValue`, "
                  "`WithFields`")},
        {build::map({{"Plain", 1}, {"Plain", 1}}), semantic("invalid type: map, expected enum")},
        {build::indefinite_map({{"Plain", 1}}), semantic("invalid type: map, expected enum")},
        {build::array({"Plain"}), semantic("invalid type: sequence, expected enum")},
        {build::text_chunks({"Pla", "in"}),
         semantic("invalid type: string, expected str or bytes")},
        {build::map({{2, 1}}), semantic("invalid type: integer `2`, expected str or bytes")},
    };
    for (const auto& [item, expected] : cases) {
        EXPECT_EQ(decode(item, [](Reader& r) { return read_variant(r, names); }),
                  std::unexpected(expected));
    }
    // With two names the message reads "`Emergency` or `Graceful`" instead of "one of".
    const std::string_view two[] = {"Emergency", "Graceful"};
    EXPECT_EQ(decode(Item("graceful"), [&](Reader& r) { return read_variant(r, two); }),
              std::unexpected(semantic("unknown variant `graceful`, expected `Emergency` or "
                                       "`Graceful`")));
}

TEST(CborDecode, ReadsStructVariantContentByKeysOrByPosition) {
    // count, marked false, may be absent; name may not.
    const Field fields[] = {{"name"}, {"count", false}};
    // In map form count may be left out, but in array form every field needs its position: an
    // array of one element is refused though count is optional, elements past the last field are
    // ignored, and a tag around the content is refused rather than looked through.
    const std::pair<Item, DecodeResult<std::pair<std::string, std::optional<std::uint64_t>>>>
        cases[] = {
            {build::map({{"count", 2}, {"name", "g"}}), std::pair{std::string("g"), 2}},
            {build::map({{"name", "g"}}), std::pair{std::string("g"), std::nullopt}},
            {build::array({"g", 2, "beyond"}), std::pair{std::string("g"), 2}},
            {build::indefinite_array({"g", build::null()}),
             std::pair{std::string("g"), std::nullopt}},
            {build::array({"g"}),
             std::unexpected(
                 semantic("invalid length 1, expected struct variant P::V with 2 elements"))},
            {build::indefinite_array({}),
             std::unexpected(
                 semantic("invalid length 0, expected struct variant P::V with 2 elements"))},
            {build::tag(1, build::map({{"name", "g"}})),
             std::unexpected(semantic("invalid type: tag, expected struct variant P::V"))},
            {"g", std::unexpected(semantic("invalid type: string, expected struct variant P::V"))},
        };
    for (const auto& [item, expected] : cases) {
        auto decoded =
            decode(item,
                   [&](Reader& reader)
                       -> DecodeResult<std::pair<std::string, std::optional<std::uint64_t>>> {
                       std::pair<std::string, std::optional<std::uint64_t>> out;
                       auto read = read_struct_variant(
                           reader, "struct variant P::V", fields,
                           [&](std::size_t index) -> DecodeResult<void> {
                               // Index 0 is name; any other index is count.
                               if (index == 0) {
                                   auto name = read_text(reader);
                                   if (!name) {
                                       return std::unexpected(name.error());
                                   }
                                   out.first = *name;
                                   return {};
                               }
                               auto count = read_optional(reader, read_unsigned);
                               if (!count) {
                                   return std::unexpected(count.error());
                               }
                               out.second = *count;
                               return {};
                           });
                       if (!read) {
                           return std::unexpected(read.error());
                       }
                       return out;
                   });
        EXPECT_EQ(decoded, expected);
    }
}

TEST(CborDecode, ReadsGenericValues) {
    // Keys keep their CBOR types. Tag 2 over 01 00 folds into Integer 256, while tag 3 over nine
    // bytes is too large for an Integer and stays a Tag, as tag 99 does.
    const auto value = decode_value(
        build::map(
            {{"a", build::array({1, -2, build::float64(0.5)})},
             {build::bytes("b"), build::tag(99, build::null())},
             {build::tag(2, build::bytes(std::string("\x01\x00", 2))), build::boolean(true)},
             {build::text_chunks({"c", "d"}), build::tag(3, build::bytes(std::string(9, '\x01')))}})
            .bytes);
    ASSERT_TRUE(value);
    const auto& map = std::get<Map>(value->data);
    ASSERT_EQ(map.size(), 4u);
    EXPECT_EQ(std::get<std::string>(map[0].key.data), "a");
    const auto& array = std::get<Array>(map[0].value.data);
    // -2 is stored as the negative flag with 1, since the value is -1 - n.
    EXPECT_EQ(std::get<Integer>(array[1].data), (Integer{true, 1}));
    EXPECT_EQ(std::get<double>(array[2].data), 0.5);
    EXPECT_EQ(std::get<Bytes>(map[1].key.data), Bytes{'b'});
    EXPECT_EQ(std::get<Tag>(map[1].value.data).number, 99u);
    EXPECT_EQ(std::get<Integer>(map[2].key.data), (Integer{false, 256}));
    // Text chunks are joined into one string.
    EXPECT_EQ(std::get<std::string>(map[3].key.data), "cd");
    EXPECT_EQ(std::get<Tag>(map[3].value.data).number, 3u);
}

// Checking a payload gives the verdict of decoding it, without the value.
TEST(CborDecode, GenericValuesAndChecksAgreeOnWhatIsWellFormed) {
    Item tags;
    // Nesting tags counts toward the same limit as nesting arrays.
    tags.bytes.assign(100000, 0xC1);  // tag 1, over and over
    tags.bytes.push_back(0);
    // 256 nested arrays pass and 257 do not. Offsets count from the item's start: undefined is at
    // 2 after 82 and 01, in bf 01 ff the break comes at 2 where the map still needs a value, and
    // invalid UTF-8 in 62 c3 28 is reported at the string's head.
    const std::pair<Item, DecodeResult<void>> cases[] = {
        {build::nested_arrays(256, 0), {}},
        {build::map({{"a", build::array({1, build::text_chunks({"c", "d"})})},
                     {build::bytes("b"), build::tag(99, build::null())}}),
         {}},
        {build::hex("9f 01 ff"), {}},
        {build::nested_arrays(257, 0), std::unexpected(DecodeError::recursion_limit_exceeded())},
        {tags, std::unexpected(DecodeError::recursion_limit_exceeded())},
        {build::array({1, build::undefined()}),
         std::unexpected(DecodeError::semantic(2, "unsupported simple value"))},
        {build::hex("ff"), std::unexpected(DecodeError::syntax(0))},
        {build::hex("bf 01 ff"), std::unexpected(DecodeError::syntax(2))},
        {build::hex("62 c3 28"), std::unexpected(DecodeError::syntax(0))},
        {build::hex("82 01"), std::unexpected(DecodeError::unexpected_end())},
    };
    for (const auto& [payload, verdict] : cases) {
        const auto value = decode_value(payload.bytes);
        // Good input is compared only for success, since check_value returns no value.
        EXPECT_EQ(value.has_value(), verdict.has_value());
        if (!verdict) {
            EXPECT_EQ(value, std::unexpected(verdict.error()));
        }
        EXPECT_EQ(check_value(payload.bytes), verdict);
    }
}

TEST(CborDecode, ErrorsHaveTheirTextForms) {
    // The texts are pinned exactly: Semantic prints its offset as Some(n) or None, escapes quotes
    // and newlines in its message, and missing_field carries no offset.
    const std::pair<DecodeError, std::string> cases[] = {
        {DecodeError::unexpected_end(),
         R"(Io(Error { kind: UnexpectedEof, message: "failed to fill whole buffer" }))"},
        {DecodeError::syntax(17), "Syntax(17)"},
        {missing_field("command"), "Semantic(None, \"missing field `command`\")"},
        {DecodeError::semantic(4, "say \"hi\"\n"), R"(Semantic(Some(4), "say \"hi\"\n"))"},
        {DecodeError::recursion_limit_exceeded(), "RecursionLimitExceeded"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error_text(error), text);
    }
    // An encoding error prints as Value with its message quoted.
    EXPECT_EQ(error_text(EncodeError{"path contains invalid UTF-8 characters"}),
              "Value(\"path contains invalid UTF-8 characters\")");
}

}  // namespace
}  // namespace vemto_lib::cbor
