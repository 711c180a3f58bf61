/*
 * Tests three text forms in the format library: quoted_text escaping, the record forms built by
 * DebugWriter through debug_text, and DisplayFormatter as a base for fmt formatters. Point and
 * Empty each supply a write_debug overload, which debug_text uses for them both alone and nested
 * inside maps, vectors and optionals. The second argument of debug_text switches to the indented
 * multi-line form. Colour gets display_text plus a fmt::formatter specialisation derived from
 * DisplayFormatter, and fmt's width, fill, alignment and precision are then checked on it.
 */
#include "vemto_lib/format/debug.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

#include "vemto_lib/format/display.hpp"

namespace vemto_lib::format {
namespace {

TEST(Quoted, EscapesBackslashQuoteAndControlCharacters) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"a\\b\"c", R"("a\\b\"c")"},
        {"tab\tcr\rlf\n", R"("tab\tcr\rlf\n")"},
        {std::string("nul\0", 4), R"("nul\u{0}")"},
        {"\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
        {"\xc2\x85 next line", R"("\u{85} next line")"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"'single'", R"("'single'")"},
        {"bad \xff byte", R"("bad \xFF byte")"},
        {"cut \xe2\x82", R"("cut \xE2\x82")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quoted_text(c.input), c.expected) << c.input;
    }
}

// A small record type to drive the writer the way the model types do.
struct Point {
    int x;
    std::optional<std::string> label;
    std::vector<int> tags;
};

// Fields print in this call order; an optional prints as Some(...) or None and a vector as [...].
void write_debug(DebugWriter& w, const Point& p) {
    w.begin_record("Point");
    w.field("x", p.x);
    w.field("label", p.label);
    w.field("tags", p.tags);
    w.end_record();
}

struct Empty {};

// A record with no fields prints as its bare name with no braces, in both forms.
void write_debug(DebugWriter& w, const Empty&) {
    w.begin_record("Empty");
    w.end_record();
}

TEST(DebugWriter, SingleLineForms) {
    const std::map<std::string, Point> points = {
        {"b", {-1, std::nullopt, {}}},
        {"a", {2, "x\"y", {1, 2}}},
    };
    // std::map orders by key, so "a" prints before "b" even though it was listed second; string
    // keys and values are quoted with escapes.
    EXPECT_EQ(debug_text(points), R"({"a": Point { x: 2, label: Some("x\"y"), tags: [1, 2] }, )"
                                  R"("b": Point { x: -1, label: None, tags: [] }})");
    EXPECT_EQ(debug_text(Empty{}), "Empty");
    EXPECT_EQ(debug_text(std::vector<Empty>{{}, {}}), "[Empty, Empty]");
    EXPECT_EQ(debug_text(std::map<int, int>{}), "{}");
    // The outer optional holds an empty inner one, so the nesting shows as Some(None) rather than
    // collapsing to None.
    EXPECT_EQ(debug_text(std::optional<std::optional<int>>(std::optional<int>())), "Some(None)");
    // A path prints as a quoted string, so its backslashes come out doubled.
    EXPECT_EQ(debug_text(std::filesystem::path("C:\\a\\b.txt")), R"("C:\\a\\b.txt")");
}

TEST(DebugWriter, MultiLineForm) {
    const std::map<int, Point> points = {{1, {2, "l", {3}}}};
    // Each level indents by four spaces, and every field or element sits on its own line with a
    // trailing comma; Some( and [ open onto their own lines too.
    EXPECT_EQ(debug_text(points, true),
              "{\n"
              "    1: Point {\n"
              "        x: 2,\n"
              "        label: Some(\n"
              "            \"l\",\n"
              "        ),\n"
              "        tags: [\n"
              "            3,\n"
              "        ],\n"
              "    },\n"
              "}");
    // None and an empty vector stay on one line even in the multi-line form.
    EXPECT_EQ(debug_text(Point{0, std::nullopt, {}}, true),
              "Point {\n    x: 0,\n    label: None,\n    tags: [],\n}");
    EXPECT_EQ(debug_text(Empty{}, true), "Empty");
}

enum class Colour { Red, Green };

std::string_view display_text(Colour c) {
    return c == Colour::Red ? "Red" : "Green";
}

}  // namespace
}  // namespace vemto_lib::format

// fmt looks for formatter specialisations in its own namespace, so the library namespaces are
// closed around this; inheriting from DisplayFormatter is enough for Colour to format through
// display_text, as the next test shows.
template <>
struct fmt::formatter<vemto_lib::format::Colour>
    : vemto_lib::format::DisplayFormatter<vemto_lib::format::Colour> {};

namespace vemto_lib::format {
namespace {

// Width, fill and alignment apply to the display text, and precision truncates it: {:<6.3} first
// cuts Green to "Gre" and then pads it to six characters.
TEST(DisplayFormatter, AppliesWidthFillAlignmentAndPrecision) {
    EXPECT_EQ(fmt::format("{}", Colour::Green), "Green");
    EXPECT_EQ(fmt::format("{:>7}", Colour::Red), "    Red");
    EXPECT_EQ(fmt::format("{:*^9}", Colour::Green), "**Green**");
    EXPECT_EQ(fmt::format("{:.2}", Colour::Green), "Gr");
    EXPECT_EQ(fmt::format("{:<6.3}|", Colour::Green), "Gre   |");
}

}  // namespace
}  // namespace vemto_lib::format
