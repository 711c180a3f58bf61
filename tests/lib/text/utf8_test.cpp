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

TEST(Utf8, ACompletePrefixHoldsBackOnlyACutShortFinalSequence) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},
        {"ab", 2},
        {"a\xC3\xA9", 3},     // complete é
        {"a\xC3", 1},         // é cut after its lead
        {"a\xE2\x82", 1},     // € cut after two bytes
        {"\xF0\x9F\x98", 0},  // 😀 cut after three bytes
        {"\xE2\xC3", 1},      // a broken € is decided, the é after it is not
        {"a\xE0\x80", 3},     // overlong: decided whatever follows
        {"a\xED\xA0", 3},     // surrogate
        {"a\xF4\x90", 3},     // beyond U+10FFFF
        {"a\xFF", 2},
        {"a\xC0", 2},
        {"a\x80", 2},                     // stray continuation
        {"\xC3\xA9\xF0\x9F\x98\x80", 6},  // complete 😀
        // U+10FFFD, of the highest lead byte, cut after one, two and three bytes, then whole
        {"a\xF4", 1},
        {"a\xF4\x8F", 1},
        {"a\xF4\x8F\xBF", 1},
        {"a\xF4\x8F\xBF\xBD", 5},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(utf8_complete_prefix(bytes), expected) << testing::PrintToString(bytes);
    }
}

// Whatever the bytes and wherever a read stops, converting piece by piece gives the whole's text.
TEST(Utf8, ConvertingAtTheCompletePrefixMatchesConvertingTheWhole) {
    const std::string inputs[] = {
        "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z",
        "\xE2\x82x\xF0\x9F\x98\xFF\xC3\xE0\x80\xAF\xED\xA0\x80\xF4\x90\x80\x80\xC3",
    };
    for (const std::string& whole : inputs) {
        for (std::size_t stop = 0; stop <= whole.size(); ++stop) {
            const std::string_view read(whole.data(), stop);
            const std::size_t cut = utf8_complete_prefix(read);
            EXPECT_EQ(utf8_lossy(read.substr(0, cut)) + utf8_lossy(whole.substr(cut)),
                      utf8_lossy(whole))
                << testing::PrintToString(whole) << " read up to " << stop;
        }
    }
}

}  // namespace
}  // namespace vemto_lib::text
