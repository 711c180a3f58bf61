/*
 * Tests the scalar readers is_null, read_flag, read_unsigned and read_text against tagged, quoted
 * and plain values. value_of wraps each value as the entry of key v in a one-line document and
 * reads it with read_document. The node therefore reaches the function with the tag and style the
 * reader gave it. Failures are checked by a fragment of the error message.
 */
#include "vemto_lib/yaml/scalar.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "vemto_lib/yaml/reader.hpp"

namespace vemto_lib::yaml {
namespace {

// The value of the key "v" in a one-entry document.
Node value_of(const std::string& value) {
    // The value starts at column 3, after "v: ", which is where the null flag message points.
    std::istringstream input("v: " + value + "\n");
    auto document = read_document(input);
    EXPECT_TRUE(document.has_value()) << document.error().message;
    return document->entries.at(0).value;
}

// Null is a plain empty value, ~, null in any letter case, or any value tagged !!null or !null,
// quoted content included. Quoting, the non-specific tag "! ", a near spelling or an empty
// collection make a value not null.
TEST(IsNull, TableOfScalars) {
    struct Case {
        std::string value;
        bool null;
    };
    for (const Case& c :
         {Case{"", true}, Case{"~", true}, Case{"null", true}, Case{"Null", true},
          Case{"NULL", true}, Case{"nUlL", true}, Case{"!!null x", true}, Case{"!null x", true},
          Case{"!<tag:yaml.org,2002:!null> x", true}, Case{"!!null 'quoted'", true},
          Case{"'null'", false}, Case{"\"~\"", false}, Case{"''", false}, Case{"! null", false},
          Case{"nul", false}, Case{"[]", false}, Case{"{}", false}}) {
        EXPECT_EQ(is_null(value_of(c.value)), c.null) << c.value;
    }
}

// The yes forms are y, yes, on and true in any letter case, quoted or tagged !!bool; a !!str tag
// is refused even on true.
TEST(ReadFlag, AcceptsTheLooseFormsAndNothingElse) {
    for (const char* yes : {"y", "Y", "yes", "On", "TRUE", "true", "'yes'", "!!bool true"}) {
        auto flag = read_flag(value_of(yes));
        ASSERT_TRUE(flag.has_value()) << yes << ": " << flag.error().message;
        EXPECT_TRUE(*flag) << yes;
    }
    for (const char* no : {"n", "No", "OFF", "false", "\"n\""}) {
        auto flag = read_flag(value_of(no));
        ASSERT_TRUE(flag.has_value()) << no << ": " << flag.error().message;
        EXPECT_FALSE(*flag) << no;
    }
    struct Failure {
        std::string value;
        std::string message;
    };
    for (const Failure& f :
         {Failure{"", "invalid type: null, expected a boolean at line 1 column 3"},
          Failure{"~", "invalid type: null"},
          Failure{"1", "invalid value: `1`, expected a boolean"},
          Failure{"yess", "invalid value: `yess`"}, Failure{"[true]", "invalid type: a sequence"},
          Failure{"!!str true", "value tagged `tag:yaml.org,2002:str`"}}) {
        auto flag = read_flag(value_of(f.value));
        ASSERT_FALSE(flag.has_value()) << f.value;
        EXPECT_NE(flag.error().message.find(f.message), std::string::npos) << flag.error().message;
    }
}

// Accepts decimal with a plus sign or leading zeros, 0x hex and 0o octal, up to UINT64_MAX. One
// more overflows, and any minus sign (-0 included), a fraction, a bare 0x, an empty value, a !!str
// tag or a mapping is refused.
TEST(ReadUnsigned, TableOfNumbers) {
    struct Case {
        std::string value;
        std::optional<std::uint64_t> number;
    };
    for (const Case& c :
         {Case{"0", 0}, Case{"10", 10}, Case{"+7", 7}, Case{"007", 7}, Case{"0x1F", 31},
          Case{"0o17", 15}, Case{"18446744073709551615", UINT64_MAX}, Case{"!!int 3", 3},
          Case{"18446744073709551616", std::nullopt}, Case{"-1", std::nullopt},
          Case{"-0", std::nullopt}, Case{"2.5", std::nullopt}, Case{"ten", std::nullopt},
          Case{"+-1", std::nullopt}, Case{"0x", std::nullopt}, Case{"", std::nullopt},
          Case{"!!str 3", std::nullopt}, Case{"{}", std::nullopt}}) {
        auto number = read_unsigned(value_of(c.value));
        if (c.number) {
            ASSERT_TRUE(number.has_value()) << c.value << ": " << number.error().message;
            EXPECT_EQ(*number, *c.number) << c.value;
        } else {
            EXPECT_FALSE(number.has_value()) << c.value;
        }
    }
}

// Text is returned as written, leading zeros and true included. Quoting or a ! or !!str tag turns
// ~ or digits into text, and the |- block drops its final line feed. Null, !!int, !!bool and
// collections are refused.
TEST(ReadText, KeepsTheTextUnconvertedAndRefusesOtherTypes) {
    struct Case {
        std::string value;
        std::optional<std::string> text;
    };
    for (const Case& c :
         {Case{"6924", "6924"}, Case{"06924", "06924"}, Case{"true", "true"}, Case{"'~'", "~"},
          Case{"\"\"", ""}, Case{"! 12", "12"}, Case{"!!str 12", "12"},
          Case{"|-\n  a\n  b", "a\nb"}, Case{"~", std::nullopt}, Case{"NULL", std::nullopt},
          Case{"!!int 12", std::nullopt}, Case{"!!bool true", std::nullopt},
          Case{"[a]", std::nullopt}, Case{"{a: b}", std::nullopt}}) {
        auto text = read_text(value_of(c.value));
        if (c.text) {
            ASSERT_TRUE(text.has_value()) << c.value << ": " << text.error().message;
            EXPECT_EQ(*text, *c.text);
        } else {
            EXPECT_FALSE(text.has_value()) << c.value;
        }
    }
}

}  // namespace
}  // namespace vemto_lib::yaml
