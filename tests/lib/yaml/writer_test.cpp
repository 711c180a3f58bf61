/*
 * Checks the YAML Writer by exact output and by round trip. Each test drives it through begin,
 * key, value and end calls, takes the text or the error from finish, and either compares the text
 * with an expected layout or parses it back with read_document and read_text. The expected layouts
 * pin block style with two-space indents, flow {} and [] for empty containers, and literal and
 * folded block texts with their chomping indicators. They also pin quotes for texts that would
 * otherwise read back as something other than a text, and which error message finish reports.
 */
#include "vemto_lib/yaml/writer.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "vemto_lib/yaml/reader.hpp"
#include "vemto_lib/yaml/scalar.hpp"

namespace vemto_lib::yaml {
namespace {

// Parses the written text. On a parse error it records a non-fatal failure showing the message and
// the text, and returns an empty Node, so the callers' entry-count checks fail instead of reading
// a missing value. The streamed message is built only when the check fails, so error() is never
// taken from a success.
Node read_back(const std::string& text) {
    std::istringstream input(text);
    auto document = read_document(input);
    EXPECT_TRUE(document.has_value()) << document.error().message << "\n" << text;
    return document.value_or(Node{});
}

TEST(Writer, WritesBlockLayoutWithFlowEmptiesAndTwoSpaceIndent) {
    Writer w;
    w.begin_mapping();
    w.key("section");
    w.begin_mapping();
    w.key("flag");
    w.flag(true);
    w.key("absent");
    w.null();
    w.key("count");
    // The largest 64-bit unsigned value, which must appear in full, with no sign and no rounding.
    w.unsigned_integer(18446744073709551615u);
    w.key("empty_map");
    w.begin_mapping();
    w.end_mapping();
    w.key("empty_list");
    w.begin_sequence();
    w.end_sequence();
    w.key("list");
    w.begin_sequence();
    w.text("sh");
    w.text("-c");
    // A mapping that is a sequence item is written after a bare dash, on the following lines, two
    // columns deeper than the dash.
    w.begin_mapping();
    w.key("in");
    w.text("seq");
    w.end_mapping();
    w.end_sequence();
    w.key("block");
    // A text with an inner line break and no final one becomes a literal block with strip chomping
    // (|-).
    w.text("%Y\n%H");
    w.end_mapping();
    w.key("last");
    w.text("plain text");
    w.end_mapping();
    auto written = w.finish();
    ASSERT_TRUE(written.has_value()) << written.error().message;
    EXPECT_EQ(*written,
              "section:\n"
              "  flag: true\n"
              "  absent: null\n"
              "  count: 18446744073709551615\n"
              "  empty_map: {}\n"
              "  empty_list: []\n"
              "  list:\n"
              "    - sh\n"
              "    - -c\n"
              "    -\n"
              "      in: seq\n"
              "  block: |-\n"
              "    %Y\n"
              "    %H\n"
              "last: plain text\n");
}

// Even at the root, an empty mapping is written in flow form.
TEST(Writer, EmptyRootMappingIsFlow) {
    Writer w;
    w.begin_mapping();
    w.end_mapping();
    EXPECT_EQ(w.finish().value_or("failed"), "{}\n");
}

TEST(Writer, RefusesInvalidUtf8AndMisplacedCalls) {
    // Runs the calls on a fresh Writer and returns finish's error message, or "no error", so a
    // missing refusal shows up as a mismatch.
    auto failure = [](auto calls) {
        Writer w;
        calls(w);
        auto result = w.finish();
        return result.has_value() ? std::string{"no error"} : result.error().message;
    };
    EXPECT_EQ(failure([](Writer& w) {
                  w.begin_mapping();
                  w.key("k");
                  w.text("\xff");
                  w.end_mapping();
              }),
              "a text is not valid UTF-8");
    EXPECT_EQ(failure([](Writer& w) {
                  w.begin_mapping();
                  // These three bytes encode a UTF-16 surrogate, which UTF-8 forbids; the key's
                  // error is reported even though the mapping is never closed.
                  w.key("\xed\xa0\x80");
              }),
              "a key is not valid UTF-8");
    EXPECT_EQ(failure([](Writer& w) {
                  w.begin_mapping();
                  w.text("value without key");
                  w.end_mapping();
              }),
              "a mapping value needs its key first");
    // A mapping left open makes finish fail instead of returning partial text.
    EXPECT_EQ(failure([](Writer& w) { w.begin_mapping(); }), "the document is not complete");
}

// Every text must come back unchanged, as a value in a mapping, as an item of a nested sequence
// and as a key.
TEST(Writer, TextsReadBackUnchangedInEveryPosition) {
    // Thirty repeats of "word: " give 180 characters, each repeat holding ": ".
    std::string long_words;
    for (int i = 0; i < 30; ++i) {
        long_words += "word: ";
    }
    const std::vector<std::string> texts = {
        "",
        " ",
        "plain",
        " lead",
        "trail ",
        "6924",
        "06924",
        "127.0.0.1",
        "1.5",
        ".5",
        "1e5",
        "1_000",
        "1:30",
        "0x1F",
        "0o7",
        "0b1",
        ".inf",
        "-.Inf",
        ".NaN",
        "+1",
        "true",
        "Yes",
        "off",
        "y",
        "N",
        "~",
        "null",
        "NULL",
        "-",
        "-c",
        "- x",
        "?",
        "? x",
        "?x",
        ":",
        ":x",
        "a: b",
        "a:b",
        "a:",
        "a #b",
        "a#b",
        "#x",
        "%H:%M:%S",
        "'q'",
        "\"dq\"",
        "back\\slash",
        "*star",
        "&amp",
        "!bang",
        "|pipe",
        ">gt",
        "@at",
        "`tick",
        ",comma",
        "[x]",
        "{x}",
        "a, b",
        "---",
        "---x",
        "...",
        "tab\there",
        "\ttab",
        "a\n",
        "a\n\n",
        "a\n\n\n",
        "\n",
        "\n\n",
        "\na",
        " a\nb",
        "  \n  x",
        "a\n \nb",
        "line1\nline2\n",
        "x\r\ny",
        "\x01",
        "nul\0byte",
        "del\x7f",
        "caf\u00e9",
        "emoji \U0001F600",
        "ls\u2028x",
        "nel\u0085x",
        "bom\ufeffx",
        "nbsp\u00a0x",
        "<<",
        "{{ vemto_command_string }}",
        "[Console]::OutputEncoding = [Text.UTF8Encoding]::UTF8; {{ vemto_command_string }}",
        long_words,
        " " + long_words,
        std::string(90, 'x') + ": " + std::string(20, 'y'),
        std::string(100, '%'),
        std::string(2000, 'k') + " #",
        "a  b" + std::string(100, ' ') + "c d e f g h i j k l m n o p q r s t u v w x y z : 1",
    };
    // Each text is written as a value, as the only item of a sequence, and as a key inside a
    // nested mapping, so its quoting is read back in every position.
    for (const std::string& text : texts) {
        Writer w;
        w.begin_mapping();
        w.key("value");
        w.text(text);
        w.key("nested");
        w.begin_mapping();
        w.key("list");
        w.begin_sequence();
        w.text(text);
        w.end_sequence();
        w.key(text);
        w.text("as key");
        w.end_mapping();
        w.end_mapping();
        auto written = w.finish();
        ASSERT_TRUE(written.has_value()) << written.error().message;
        Node document = read_back(*written);
        // Two entries at each level show that the text did not spill into extra keys or items.
        ASSERT_EQ(document.entries.size(), 2u) << *written;
        const Node& nested = document.entries[1].value;
        ASSERT_EQ(nested.entries.size(), 2u) << *written;
        // When read_text gives no text, "<not text>" is compared instead, and the check fails with
        // the written document shown.
        EXPECT_EQ(read_text(document.entries[0].value).value_or("<not text>"), text) << *written;
        EXPECT_EQ(read_text(nested.entries[0].value.items.at(0)).value_or("<not text>"), text)
            << *written;
        EXPECT_EQ(read_text(nested.entries[1].key).value_or("<not text>"), text) << *written;
    }
}

TEST(Writer, ChoosesTheDocumentedFormsOfTexts) {
    auto value_line = [](const std::string& text) {
        Writer w;
        w.begin_mapping();
        w.key("k");
        w.text(text);
        w.end_mapping();
        return w.finish().value_or("failed");
    };
    EXPECT_EQ(value_line("6924"), "k: \"6924\"\n");
    EXPECT_EQ(value_line("127.0.0.1"), "k: 127.0.0.1\n");
    EXPECT_EQ(value_line("-c"), "k: -c\n");
    // A leading % is quoted.
    EXPECT_EQ(value_line("%H:%M:%S"), "k: \"%H:%M:%S\"\n");
    // Trailing breaks pick the chomping: one break gives |, two give |+, and none gives |-. A
    // first line starting with a blank needs the explicit indentation digit 2.
    EXPECT_EQ(value_line("a\n"), "k: |\n  a\n");
    EXPECT_EQ(value_line("a\n\n"), "k: |+\n  a\n\n");
    EXPECT_EQ(value_line(" a\nb"), "k: |2-\n   a\n  b\n");
    // A carriage return forces double quotes with escapes instead of a block.
    EXPECT_EQ(value_line("x\r\ny"), "k: \"x\\r\\ny\"\n");
    // A 102-character text with one blank is folded (>-) at that blank, each half on its own line,
    // with no final break.
    std::string long_text = "%" + std::string(50, 'a') + " " + std::string(50, 'b');
    EXPECT_EQ(value_line(long_text),
              "k: >-\n  %" + std::string(50, 'a') + "\n  " + std::string(50, 'b') + "\n");
}

}  // namespace
}  // namespace vemto_lib::yaml
