#include "vemto_lib/text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vemto_lib::text {
namespace {

TEST(Utf8, AcceptsWellFormedTextOnly) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain ascii text longer than eight bytes", true},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", true},  // é € 😀 U+10FFFF
        {"\xC0\xAF", false},                                             // overlong slash
        {"\xE0\x80\xAF", false},                                         // overlong, three bytes
        {"\xED\xA0\x80", false},                                         // surrogate
        {"\xF4\x90\x80\x80", false},                                     // beyond U+10FFFF
        {"abcdefgh\xE2\x82", false},                                     // cut short
        {"\x80", false},                                                 // stray continuation
        {"\xFF", false},
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(is_valid_utf8(text), valid) << text;
        EXPECT_EQ(decode_utf8(text).has_value(), valid) << text;
    }
}

TEST(Utf8, DecodesAndEncodesEveryLength) {
    const std::u32string code_points = {U'a', 0xE9, 0x20AC, 0x1F600, 0x10FFFF};
    std::string encoded;
    for (char32_t c : code_points) {
        append_utf8(encoded, c);
    }
    EXPECT_EQ(encoded, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
    EXPECT_EQ(decode_utf8(encoded), code_points);
}

TEST(Utf8, LossyFormReplacesEachIllFormedSequenceOnce) {
    EXPECT_EQ(utf8_lossy("a\xFF"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(utf8_lossy("\xE2\x82"
                         "x"),
              "\xEF\xBF\xBD"
              "x");
    EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(utf8_lossy("\xC3\xA9"), "\xC3\xA9");
}

}  // namespace
}  // namespace vemto_lib::text
