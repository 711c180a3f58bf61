/*
 * Tests the JSON writer's string and integer output and the pull-style Reader. Strings are written
 * with append_string and read back with Reader::string. Special bytes are moved across every
 * position of lengths 1 to 24, because both sides scan in eight-byte blocks with a shorter tail.
 * first_error drives any document through skip and finish and renders the first error with
 * format_read_error, which pins the message texts and their line and column. Other tests cover the
 * nesting limit, per-type integer checks, the likely-key hint of next_key, and walking an object
 * with begin_object, next_key, begin_array and next_element.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "vemto_lib/json/reader.hpp"
#include "vemto_lib/json/writer.hpp"

namespace {

using vemto_lib::json::format_read_error;
using vemto_lib::json::Reader;

// Wraps append_string, which appends the quoted and escaped text to out.
std::string written(std::string_view text) {
    std::string out;
    vemto_lib::json::append_string(out, text);
    return out;
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {"", R"("")"},
        {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
        {"a/b \x7f gr\xC3\xBCn", "\"a/b \x7f gr\xC3\xBCn\""},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(written(test.text), test.json);
    }
    // Escapes anywhere in longer text, which the writer scans in blocks of eight bytes.
    const struct {
        char character;
        std::string escaped;
    } specials[] = {
        {'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\x01', "\\u0001"}, {'\x1f', "\\u001f"}};
    for (const auto& special : specials) {
        // Twenty positions span two full eight-byte blocks and a four-byte tail, so a hit is
        // checked in each block and in the tail.
        for (std::size_t at = 0; at < 20; ++at) {
            std::string text(20, 'a');
            text[at] = special.character;
            EXPECT_EQ(written(text), "\"" + std::string(at, 'a') + special.escaped +
                                         std::string(19 - at, 'a') + "\"")
                << at;
        }
    }
    // Bytes just outside the escaped ranges stay as they are.
    const std::string near_misses = "\x20\x21\x23\x5b\x5d\x7f\x80\xff\xa2\xdc !#[]";
    EXPECT_EQ(written(near_misses), "\"" + near_misses + "\"");

    // The extremes: the largest 64-bit unsigned value and the lowest 32-bit signed value, both
    // written without loss.
    std::string numbers;
    vemto_lib::json::append_unsigned(numbers, 18446744073709551615u);
    numbers += ',';
    vemto_lib::json::append_signed(numbers, -2147483648);
    numbers += ',';
    vemto_lib::json::append_unsigned(numbers, 0);
    EXPECT_EQ(numbers, "18446744073709551615,-2147483648,0");
}

TEST(JsonReader, StringsReadBackWhatTheWriterWrote) {
    for (const std::string& text :
         {std::string(""), std::string("plain"), std::string("\"\\/\b\f\n\r\t"),
          std::string("\x01\x1f gr\xC3\xBCn \xF0\x9F\x98\x80", 14)}) {
        // Every written text must read back unchanged, including the slash, which the writer
        // leaves bare.
        const std::string json = written(text);
        Reader reader(json);
        EXPECT_EQ(reader.string(), text);
    }
    const struct {
        std::string json;
        std::string text;
    } escapes[] = {
        {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("a\/b")", "a/b"},
    };
    for (const auto& test : escapes) {
        Reader reader(test.json);
        EXPECT_EQ(reader.string(), test.text) << test.json;
    }
}

// Both the writer and the reader search strings eight bytes at a time, with a shorter end: a
// special byte must be found at every place of every length, and only there.
TEST(JsonString, SpecialBytesAreFoundWhereverTheyStand) {
    const struct {
        char byte;
        std::string escaped;
    } specials[] = {
        {'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\x01', "\\u0001"}, {'\x1f', "\\u001f"}};
    // Lengths 1 to 24 reach three full blocks and every tail length from 1 to 7 after zero, one or
    // two blocks.
    for (std::size_t length = 1; length <= 24; ++length) {
        // Bytes next to the special ones, which stay as they are.
        std::string plain;
        for (std::size_t index = 0; index < length; ++index) {
            // Cycles through eight plain bytes, so each full block holds each of them once.
            plain.push_back("\x20!#[]\x7f\x80\xff"[index % 8]);
        }
        EXPECT_EQ(written(plain), "\"" + plain + "\"");
        EXPECT_EQ(Reader(written(plain)).string(), plain);
        for (std::size_t at = 0; at < length; ++at) {
            for (const auto& special : specials) {
                std::string text = plain;
                text[at] = special.byte;
                const std::string json =
                    "\"" + plain.substr(0, at) + special.escaped + plain.substr(at + 1) + "\"";
                EXPECT_EQ(written(text), json) << length << " " << at;
                EXPECT_EQ(Reader(json).string(), text) << length << " " << at;
            }
            // A control character as it stands ends the read where it is.
            std::string raw = "\"" + plain + "\"";
            raw[at + 1] = '\x01';
            const auto read = Reader(raw).string();
            ASSERT_FALSE(read.has_value());
            // Columns count from 1 and the opening quote is column 1, so the control byte at index
            // at of the text is reported at column at + 2.
            EXPECT_EQ(read.error().position.column, at + 2) << length << " " << at;
        }
    }
}

// Reads any one document the generic way and reports the first error.
std::string first_error(std::string_view text) {
    Reader reader(text);
    // skip reads one value of any kind without keeping it; finish then accepts only whitespace
    // after it, as the trailing-characters case shows.
    if (auto skipped = reader.skip(); !skipped) {
        return format_read_error(skipped.error());
    }
    if (auto finished = reader.finish(); !finished) {
        return format_read_error(finished.error());
    }
    return "ok";
}

TEST(JsonReader, SyntaxErrorsGiveMessageAndPosition) {
    // The column is that of the last character read, and 0 before any character. In "{\"a\" 1}"
    // column 6 is the 1 standing where the colon belongs; "trve" fails at column 3, the v; an
    // unpaired surrogate escape fails at its last hex digit.
    const struct {
        std::string text;
        std::string result;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   \n  ", "EOF while parsing a value at line 2 column 2"},
        {" {\"a\": [1, 2.5e3, -0, true, false, null, \"x\", {}]} ", "ok"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"{}\n x", "trailing characters at line 2 column 2"},
        {"?", "expected value at line 1 column 1"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trve", "expected ident at line 1 column 3"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\tb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
         "column 3"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
        {"01", "invalid number at line 1 column 2"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1e400", "number out of range at line 1 column 5"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(first_error(test.text), test.result) << test.text;
    }
}

TEST(JsonReader, NestingStopsAtTheLimit) {
    const auto nested = [](std::size_t levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    // 127 nested arrays read fine and 128 fail at the 128th bracket; a much longer run of brackets
    // stops at that same column, so reading ends at the limit.
    EXPECT_EQ(first_error(nested(127)), "ok");
    EXPECT_EQ(first_error(nested(128)), "recursion limit exceeded at line 1 column 128");
    EXPECT_EQ(first_error(std::string(100000, '[')),
              "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, IntegersMustFitTheirType) {
    // A number too large for u64 is read as floating point, so its error names the type rather
    // than the range. A whole number that does not fit gives invalid value with the integer as
    // written. 1.0 counts as a float even though it is whole.
    const struct {
        std::string text;
        std::string u64;
        std::string i32;
    } cases[] = {
        {"0", "0", "0"},
        {"18446744073709551615", "18446744073709551615",
         "invalid value: integer `18446744073709551615`, expected i32"},
        {"18446744073709551616",
         "invalid type: floating point `1.8446744073709552e+19`, expected u64",
         "invalid type: floating point `1.8446744073709552e+19`, expected i32"},
        {"2147483647", "2147483647", "2147483647"},
        {"2147483648", "2147483648", "invalid value: integer `2147483648`, expected i32"},
        {"-2147483648", "invalid value: integer `-2147483648`, expected u64", "-2147483648"},
        {"-2147483649", "invalid value: integer `-2147483649`, expected u64",
         "invalid value: integer `-2147483649`, expected i32"},
        {"1.0", "invalid type: floating point `1`, expected u64",
         "invalid type: floating point `1`, expected i32"},
        {"\"5\"", "invalid type: string \"5\", expected u64",
         "invalid type: string \"5\", expected i32"},
        {"null", "invalid type: null, expected u64", "invalid type: null, expected i32"},
        {"[]", "invalid type: sequence, expected u64", "invalid type: sequence, expected i32"},
    };
    // Turns a result into its number or its error message so both columns compare as text.
    const auto message = [](const auto& result) {
        return result ? std::to_string(*result) : result.error().message;
    };
    for (const auto& test : cases) {
        Reader for_u64(test.text);
        EXPECT_EQ(message(for_u64.u64()), test.u64) << test.text;
        Reader for_i32(test.text);
        EXPECT_EQ(message(for_i32.i32()), test.i32) << test.text;
    }
}

// The likely key only saves a scan: the key read, or the error, is the same without it.
TEST(JsonReader, LikelyKeyReadsAsAnyKey) {
    // The hint "id" is tried against keys that extend it, shorten it, spell it with escapes or
    // stop mid-string; each must give exactly what an empty hint gives.
    const auto first_key = [](std::string_view text, std::string_view likely) {
        Reader reader(text);
        EXPECT_TRUE(reader.begin_object());
        const auto key = reader.next_key(likely);
        if (!key) {
            return format_read_error(key.error());
        }
        const auto value = reader.u64();
        // A finished object prints as <end> and a failed number as 0, so the key and the value
        // show together in one text.
        return fmt::format("{}={}", key->value_or("<end>"), value ? *value : 0);
    };
    for (const std::string_view text :
         {R"({"id":1})", R"({"idx":2})", R"({"i":3})", R"({"\u0069d":4})", R"({"i\"d":5})",
          R"({"id" : 6})", R"({"":7})", R"({})", R"({"id")", R"({"id)", R"({"i)", R"({"id\)"}) {
        EXPECT_EQ(first_key(text, "id"), first_key(text, "")) << text;
    }
    EXPECT_EQ(first_key(R"({"idx":2})", "id"), "idx=2");
}

TEST(JsonReader, WalksObjectsAndArraysMemberByMember) {
    // Spaces around every token and an escaped quote inside a value check that the walk skips
    // whitespace between members and decodes strings.
    Reader reader(R"( { "name" : "a\"b" , "ids" : [ 1 , 2 ] , "none" : null } )");
    ASSERT_TRUE(reader.begin_object());
    std::string seen;
    for (;;) {
        // The outer result carries read errors; an empty inner optional means the closing brace
        // was reached.
        const auto key = reader.next_key();
        ASSERT_TRUE(key);
        if (!*key) {
            break;
        }
        seen += std::string(**key) + "=";
        if (**key == "name") {
            seen += std::string(*reader.string());
        } else if (**key == "ids") {
            ASSERT_TRUE(reader.begin_array());
            // next_element gives true while another element follows and false at the closing
            // bracket.
            while (*reader.next_element()) {
                seen += std::to_string(*reader.u64()) + ";";
            }
        } else {
            EXPECT_EQ(reader.null(), true);
        }
        seen += " ";
    }
    // finish succeeds only because the walk consumed the whole object, including its closing
    // brace.
    EXPECT_TRUE(reader.finish());
    EXPECT_EQ(seen, "name=a\"b ids=1;2; none= ");
}

}  // namespace
