#include "vemto_lib/text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8, AcceptsWellFormedAndRefusesMalformedText) {
    const struct {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ascii text that is longer than eight bytes", true},
        {"gr\xC3\xBC\xC3\x9F", true},                 // two-byte forms
        {"\xE2\x82\xAC and \xEF\xBF\xBF", true},      // three-byte forms up to U+FFFF
        {"\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", true},  // four-byte forms up to U+10FFFF
        {"\x80", false},                              // lone continuation byte
        {"abcdefgh\xC3", false},                      // cut short after an ASCII run
        {"\xC0\xAF", false},                          // overlong solidus
        {"\xE0\x80\xAF", false},                      // overlong three-byte form
        {"\xED\xA0\x80", false},                      // surrogate U+D800
        {"\xF4\x90\x80\x80", false},                  // above U+10FFFF
        {"\xF5\x80\x80\x80", false},                  // lead byte never valid
        {"\xE2\x28\xA1", false},                      // bad second byte
        {"\xF0\x9F\x98", false},                      // truncated four-byte form
    };
    for (const auto& test : cases) {
        EXPECT_EQ(vemto_lib::text::is_valid_utf8(test.bytes), test.valid) << test.bytes;
    }
}

}  // namespace
