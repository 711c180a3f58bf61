/*
 * Tests reading a single YAML document into a Node tree, covering nesting, explicit tags,
 * duplicate keys, merge keys, aliases, input encodings, and the limits on depth and alias
 * expansion. Each ReadCase of the parameterized suite goes through read_document from a string
 * stream. A success is compared as the compact text render gives, and a failure by finding the
 * expected fragment in the error message. Two plain tests add a stream already in a failed state
 * and a document of several thousand entries.
 */
#include "vemto_lib/yaml/reader.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/utf16.hpp"

namespace vemto_lib::yaml {
namespace {

// A compact text of a node's shape: {k: v}, [a, b], null as ~, explicit tags in front.
std::string render(const Node& node) {
    // A plain scalar with empty text is YAML null and renders as ~, so a quoted empty string still
    // renders as nothing.
    std::string tag = node.tag.empty() ? "" : fmt::format("<{}>", node.tag);
    switch (node.kind) {
        case NodeKind::Scalar: {
            bool null = node.style == ScalarStyle::Plain && node.text.empty();
            return tag + (null ? "~" : node.text);
        }
        case NodeKind::Sequence: {
            std::string out = tag + "[";
            for (std::size_t i = 0; i < node.items.size(); ++i) {
                out += (i ? ", " : "") + render(node.items[i]);
            }
            return out + "]";
        }
        case NodeKind::Mapping: {
            std::string out = tag + "{";
            for (std::size_t i = 0; i < node.entries.size(); ++i) {
                out += fmt::format("{}{}: {}", i ? ", " : "", render(node.entries[i].key),
                                   render(node.entries[i].value));
            }
            return out + "}";
        }
    }
    // Reached only for a kind outside the three handled, so the function returns on every path.
    return "?";
}

// Uses the default limits unless a caller passes others.
std::expected<Node, Error> read(const std::string& bytes, const ReadLimits& limits = {}) {
    std::istringstream input(bytes);
    return read_document(input, limits);
}

using vemto_test::utf16_bytes;

struct ReadCase {
    std::string name;
    std::string input;
    // The rendered node, or a part of the error message.
    std::string expected;
    // Chooses whether expected must equal the rendered node or occur in the error message.
    bool fails = false;
};

// Prints only the name, so a failing case is labelled by it instead of by its input bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadDocument : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadDocument, GivesTheNodeOrTheError) {
    const ReadCase& c = GetParam();
    auto result = read(c.input);
    if (c.fails) {
        // The streamed render runs only when the assertion fails, that is when a node was read.
        ASSERT_FALSE(result.has_value()) << render(*result);
        EXPECT_NE(result.error().message.find(c.expected), std::string::npos)
            << result.error().message;
    } else {
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(render(*result), c.expected);
    }
}

// Merged keys never replace a mapping's own keys and follow them in order: m keeps y: 3 and z: 4
// and gains x: 1 after them, and among several sources the first wins. A key tagged !!str counts
// as a different key from the same untagged text, and a quoted << is an ordinary key. UTF-16 is
// recognised only by its byte order mark, so without one its zero bytes are refused as control
// characters. In the last case each anchor holds ten copies of the one before, so f alone expands
// past a million nodes, over the 250000 limit.
INSTANTIATE_TEST_SUITE_P(
    Yaml, ReadDocument,
    testing::Values(
        ReadCase{"Empty", "", "~"}, ReadCase{"OnlyComments", "# nothing\n\n  # here\n", "~"},
        ReadCase{"OnlyDocumentStart", "---\n", "~"},
        ReadCase{"Nested", "a: 1\nb: [x, 'y']\nc:\n  d: e\n", "{a: 1, b: [x, y], c: {d: e}}"},
        ReadCase{"ExplicitTagsKept", "a: !!null x\nb: ! y\nc: !!str z\n",
                 "{a: <tag:yaml.org,2002:null>x, b: <!>y, c: <tag:yaml.org,2002:str>z}"},
        ReadCase{"RepeatedKey", "a: 1\nb: 2\na: 3\n",
                 "duplicate entry with key \"a\" at line 3 column 1", true},
        ReadCase{"RepeatedKeyQuotedOnce", "a: 1\n\"a\": 2\n", "duplicate entry with key \"a\"",
                 true},
        ReadCase{"RepeatedKeyInNestedMapping", "x:\n  - {k: 1, k: 1}\n", "key \"k\" at line 2",
                 true},
        ReadCase{"KeyWithExplicitStringTagIsAnotherKey", "a: 1\n!!str a: 2\n",
                 "{a: 1, <tag:yaml.org,2002:str>a: 2}"},
        ReadCase{"MergeOwnKeysWinWhateverTheOrder",
                 "base: &b {x: 1, y: 2}\nm:\n  y: 3\n  <<: *b\n  z: 4\n",
                 "{base: {x: 1, y: 2}, m: {y: 3, z: 4, x: 1}}"},
        ReadCase{"MergeFirstSourceWins", "a: &a {x: 1}\nb: &b {x: 2, z: 3}\nm:\n  <<: [*a, *b]\n",
                 "{a: {x: 1}, b: {x: 2, z: 3}, m: {x: 1, z: 3}}"},
        ReadCase{"MergeOfNestedMergedMapping", "a: &a {x: 1}\nb: &b {<<: *a, y: 2}\nm: {<<: *b}\n",
                 "{a: {x: 1}, b: {y: 2, x: 1}, m: {y: 2, x: 1}}"},
        ReadCase{"MergeOfScalarFails", "m:\n  <<: 5\n", "merge key needs a mapping", true},
        ReadCase{"MergeKeyTwiceFails", "a: &a {x: 1}\nm:\n  <<: *a\n  <<: *a\n", "duplicate entry",
                 true},
        ReadCase{"QuotedMergeKeyIsPlainKey", "'<<': 1\n", "{<<: 1}"},
        ReadCase{"AliasCopiesAnchoredNode", "a: &n [1, 2]\nb: *n\n", "{a: [1, 2], b: [1, 2]}"},
        ReadCase{"UnknownAlias", "a: *x\n", "unknown anchor `x`", true},
        ReadCase{"SecondDocument", "a: 1\n---\nb: 2\n", "more than one document at line 2", true},
        ReadCase{"SecondEmptyDocument", "a: 1\n---\n", "more than one document", true},
        ReadCase{"DocumentEndMarkerAlone", "a: 1\n...\n", "{a: 1}"},
        ReadCase{"Malformed", "a: [1, 2\nb: 3\n", "line", true},
        ReadCase{"InvalidUtf8", "a: \xff\n", "UTF-8", true},
        ReadCase{"OverlongUtf8", "a: \xc0\x80\n", "UTF-8", true},
        ReadCase{"Utf8ByteOrderMark",
                 "\xef\xbb\xbf"
                 "a: b\n",
                 "{a: b}"},
        ReadCase{"Utf16LittleEndian", utf16_bytes(u"\ufeffa: \u00e9\n", false), "{a: \u00e9}"},
        ReadCase{"Utf16BigEndian", utf16_bytes(u"\ufeffa: \U0001F600\n", true), "{a: \U0001F600}"},
        ReadCase{"Utf16WithoutMarkIsNotUtf8", utf16_bytes(u"a: b\n", false), "control characters",
                 true},
        ReadCase{"Utf16UnpairedSurrogate",
                 utf16_bytes(u"\ufeffa: ", false) + std::string("\x00\xd8", 2), "surrogate", true},
        ReadCase{"NestingTooDeep", std::string(200, '[') + std::string(200, ']'),
                 "nest deeper than 128 levels", true},
        ReadCase{"AliasExpansionBomb",
                 "a: &a [x, x, x, x, x, x, x, x, x, x]\n"
                 "b: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
                 "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\n"
                 "d: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
                 "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\n"
                 "f: &f [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\n",
                 "exceeds the limit of 250000 nodes", true}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// The stream is failed before anything is read, and the reader reports that rather than returning
// an empty document.
TEST(ReadDocument, StopsAtAFailingStream) {
    std::istringstream input("a: 1\n");
    input.setstate(std::ios::badbit);
    auto result = read_document(input);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "failed to read the input");
}

// Five thousand lines of "keyN: value N" come to tens of kilobytes; every entry must arrive, and
// the last one intact.
TEST(ReadDocument, ReadsAStreamLargerThanTheParserBuffer) {
    std::string document;
    for (int i = 0; i < 5000; ++i) {
        document += fmt::format("key{}: value {}\n", i, i);
    }
    auto result = read(document);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    ASSERT_EQ(result->entries.size(), 5000u);
    EXPECT_EQ(result->entries.back().value.text, "value 4999");
}

}  // namespace
}  // namespace vemto_lib::yaml
