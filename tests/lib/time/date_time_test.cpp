/*
 * Exercises DateTime, an instant with nanoseconds and a UTC offset in seconds. It covers building
 * from local fields or Unix seconds, writing RFC 3339 and debug text, parsing in strict and
 * lenient syntax, ordering, conversion to the local zone, and the saturating duration between two
 * values. Equality and ordering go by instant, so most tests build a value with local or
 * from_unix, write it, read it back and compare the result whole. The two helpers keep the tables
 * short: parse_strict fixes the strict syntax, and local turns a refused field set into a test
 * failure carrying the error text.
 */
#include "vemto_lib/time/date_time.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/time_zone.hpp"
#include "vemto_lib/format/debug.hpp"

namespace vemto_lib::time {
namespace {

std::expected<DateTime, std::string_view> parse_strict(std::string_view text) {
    return DateTime::parse(text, DateTimeSyntax::rfc3339);
}

DateTime local(int y, int mo, int d, int h, int mi, int s, std::uint32_t ns, std::int32_t offset) {
    auto value = DateTime::from_local(y, mo, d, h, mi, s, ns, offset);
    EXPECT_TRUE(value.has_value()) << value.error();
    return *value;
}

TEST(DateTime, TextForms) {
    struct Case {
        DateTime value;
        std::string rfc3339;
        std::string debug;
    };
    // Debug text keeps the offset to the second and writes UTC as +00:00. RFC 3339 writes UTC as
    // Z, rounds the offset to whole minutes and shifts the shown clock so the instant stays:
    // 1900-01-01T00:00:00 at +01:15:12 is 1899-12-31T22:44:48Z, which at +01:15 reads 23:59:48.
    // Fractions are written in groups of three digits, such as .120 or .000001, and years outside
    // 0000-9999 take a sign.
    const std::vector<Case> cases = {
        {local(2024, 2, 29, 23, 59, 58, 0, 0), "2024-02-29T23:59:58Z", "2024-02-29T23:59:58+00:00"},
        {local(2024, 1, 2, 3, 4, 5, 120'000'000, 3600), "2024-01-02T03:04:05.120+01:00",
         "2024-01-02T03:04:05.120+01:00"},
        {local(2024, 1, 2, 3, 4, 5, 1'000, -(5 * 3600 + 30 * 60)),
         "2024-01-02T03:04:05.000001-05:30", "2024-01-02T03:04:05.000001-05:30"},
        {local(1969, 12, 31, 23, 59, 59, 999'999'999, 0), "1969-12-31T23:59:59.999999999Z",
         "1969-12-31T23:59:59.999999999+00:00"},
        {local(1900, 1, 1, 0, 0, 0, 0, 3600 + 15 * 60 + 12), "1899-12-31T23:59:48+01:15",
         "1900-01-01T00:00:00+01:15:12"},
        {local(2023, 7, 1, 12, 0, 0, 0, -7 * 3600), "2023-07-01T12:00:00-07:00",
         "2023-07-01T12:00:00-07:00"},
        // Half a minute and more of offset seconds count as a whole minute.
        {local(1900, 1, 1, 0, 0, 0, 0, 19 * 60 + 32), "1900-01-01T00:00:28+00:20",
         "1900-01-01T00:00:00+00:19:32"},
        {local(1900, 1, 1, 0, 0, 0, 0, -(3600 + 30)), "1899-12-31T23:59:30-01:01",
         "1900-01-01T00:00:00-01:00:30"},
        {DateTime::from_unix(253'402'300'800, 0, 0), "+10000-01-01T00:00:00Z",
         "+10000-01-01T00:00:00+00:00"},
        {DateTime::from_unix(-62'198'755'200, 0, 0), "-0001-01-01T00:00:00Z",
         "-0001-01-01T00:00:00+00:00"},
    };
    // The member debug_text and the free format::debug_text must agree.
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.to_rfc3339(), c.rfc3339);
        EXPECT_EQ(c.value.debug_text(), c.debug);
        EXPECT_EQ(format::debug_text(c.value), c.debug);
    }
}

// Each text is already in the form to_rfc3339 writes, so reading and writing must give it back
// byte for byte.
TEST(DateTime, ParsesWhatItWritesAndKeepsTheOffset) {
    for (const char* text : {"2024-02-29T23:59:58Z", "2024-01-02T03:04:05.120+01:00",
                             "2024-01-02T03:04:05.000001-05:30", "0001-01-01T00:00:00.000000001Z",
                             "9999-12-31T23:59:59+23:59"}) {
        auto parsed = parse_strict(text);
        ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
        EXPECT_EQ(parsed->to_rfc3339(), text);
    }
    // An offset of -01:00:12 is written as -01:00 with the clock moved 12 seconds, giving
    // 1900-01-01T00:00:12-01:00. That text reads back as an equal instant even though the offset
    // differs.
    const auto odd_offset = local(1900, 1, 1, 0, 0, 0, 0, -(3600 + 12));
    EXPECT_EQ(parse_strict(odd_offset.to_rfc3339()), odd_offset);

    // ".5" is 500,000,000 ns, and 03:04:05 at +02:00 is 01:04:05Z on 2024-01-02, which is
    // 1,704,157,445 seconds after the epoch.
    auto parsed = parse_strict("2024-01-02T03:04:05.5+02:00");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->offset_seconds(), 7200);
    EXPECT_EQ(parsed->nanosecond(), 500'000'000u);
    EXPECT_EQ(parsed->unix_seconds(), 1'704'157'445);
}

// A state or a message holds whatever instant a client could name, in any local offset: every
// text written for one reads back as the same instant, beyond the four-digit years too.
TEST(DateTime, ReadsBackTheExtremesItWritesInEveryOffset) {
    const DateTime instants[] = {
        // The first and last instants a date-time text can give.
        parse_strict("0000-01-01T00:00:00+23:59").value(),
        parse_strict("9999-12-31T23:59:59.999999999-23:59").value(),
        local(1, 1, 1, 0, 0, 0, 0, 0),
        local(9999, 12, 31, 23, 59, 59, 0, 0),
    };
    // These are the widest offsets the text allows, ±23:59, and some in between.
    const std::int32_t offsets[] = {-(23 * 3600 + 59 * 60), -3600, 0, 3600, 23 * 3600 + 59 * 60};
    for (const auto& instant : instants) {
        for (const std::int32_t offset : offsets) {
            // Re-expressing each instant in each offset can push the written year past 9999 or
            // below 0000, and both syntaxes must still read it back as the same instant and text.
            const auto value =
                DateTime::from_unix(instant.unix_seconds(), instant.nanosecond(), offset);
            const std::string text = value.to_rfc3339();
            for (const auto syntax : {DateTimeSyntax::rfc3339, DateTimeSyntax::lenient}) {
                const auto parsed = DateTime::parse(text, syntax);
                ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
                EXPECT_EQ(*parsed, value) << text;
                EXPECT_EQ(parsed->to_rfc3339(), text);
            }
        }
    }
    // The forms those give at the edges.
    EXPECT_EQ(DateTime::from_unix(instants[0].unix_seconds(), 0, 0).to_rfc3339(),
              "-0001-12-31T00:01:00Z");
    // Once parsed, the value keeps its -01:00 offset and writes back unchanged; moved to offset 0,
    // the same instant carries into year +10000.
    EXPECT_EQ(parse_strict("9999-12-31T23:59:59-01:00")->to_rfc3339(), "9999-12-31T23:59:59-01:00");
    EXPECT_EQ(DateTime::from_unix(parse_strict("9999-12-31T23:59:59-01:00")->unix_seconds(), 0, 0)
                  .to_rfc3339(),
              "+10000-01-01T00:59:59Z");
}

TEST(DateTime, AcceptsRfc3339Variants) {
    // ".1234" is 123,400,000 ns. The variants are lowercase t and z, nine fraction digits with
    // trailing zeros, -00:00 for UTC, and an hour later at +01:00.
    const auto expected = local(2024, 1, 2, 3, 4, 5, 123'400'000, 0);
    for (const char* text : {"2024-01-02t03:04:05.1234z", "2024-01-02T03:04:05.123400000Z",
                             "2024-01-02T03:04:05.1234-00:00", "2024-01-02T04:04:05.1234+01:00"}) {
        auto parsed = parse_strict(text);
        ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
        EXPECT_EQ(*parsed, expected) << text;
    }
}

TEST(DateTime, RejectsMalformedText) {
    // Covers a missing time or offset, a space for T, single-digit fields, impossible dates such
    // as 2023-02-29 and April 31, hour 24, minute 60, an empty or ten-digit fraction, an offset
    // without a colon or of 24 hours, and anything after the zone.
    for (const char* text : {
             "",
             "2024-01-02",
             "2024-01-02 03:04:05Z",
             "2024-01-02T03:04:05",
             "2024-1-02T03:04:05Z",
             "2024-13-02T03:04:05Z",
             "2023-02-29T03:04:05Z",
             "2024-04-31T03:04:05Z",
             "2024-01-00T03:04:05Z",
             "2024-01-02T24:00:00Z",
             "2024-01-02T03:60:05Z",
             "2024-01-02T03:04:05.Z",
             "2024-01-02T03:04:05.1234567891Z",
             "2024-01-02T03:04:05+0100",
             "2024-01-02T03:04:05+24:00",
             "2024-01-02T03:04:05Z ",
             "2024-01-02T03:04:05ZZ",
         }) {
        EXPECT_FALSE(parse_strict(text).has_value()) << text;
    }
}

// Each syntax names the first thing wrong: the shape before the range, and for hand-edited text
// a miss in the date or time of day as an invalid character.
TEST(DateTime, SyntaxesAcceptAndRefuseWithTheirTexts) {
    const std::string_view premature = date_time_errors::premature_end;
    const std::string_view invalid = date_time_errors::invalid_characters;
    const std::string_view trailing = date_time_errors::trailing_input;
    const std::string_view range = date_time_errors::out_of_range;
    // An empty text stands for success, since check maps a parsed value to it, so one comparison
    // covers both outcomes.
    const std::string_view ok = "";
    const struct {
        std::string_view text;
        std::string_view strict;
        std::string_view lenient;
    } cases[] = {
        {"2024-01-02T03:04:05Z", ok, ok},
        {"2024-01-02", premature, invalid},
        {"2024-01-0", premature, invalid},
        {"2024-01-02T03:04:05", premature, premature},
        {"2024-01-02T03:04:05.", premature, invalid},
        {"2024-01-02T03:04:05+01", premature, invalid},
        {"2024-01-02x03:04:05Z", invalid, invalid},
        {"2024-01-02 03:04:05Z", invalid, ok},
        {"2024-01-02T03:04:05 Z", invalid, ok},
        {"2024-01-02T03:04:05Z ", trailing, ok},
        {"2024-01-02T03:04:05Zx", trailing, trailing},
        {"2024-01-02T03:04:05utc", invalid, ok},
        {"2024-01-02T03:04:05\xE2\x88\x92"
         "01:00",
         invalid, ok},
        {"2024-01-02T03:04:05-01 00", invalid, ok},
        {"2024-01-02T03:04:05+0100", invalid, ok},
        {"2024-01-02T03:04:05.1234567891Z", range, ok},
        {"2024-01-02T24:04:05Z", range, invalid},
        {"2024-01-02T24:04:05Zx", trailing, invalid},
        {"2024-01-02T03:04:05+01:60", range, invalid},
        {"2024-01-02T03:04:05+24:00", range, range},
        {"2024-01-02T03:60:05Z", range, range},
        {"2024-01-02T03:04:60Z", range, range},
        {"2023-02-29T03:04:05Z", range, range},
        {"2024-13-02T03:04:05Z", range, range},
        // A year outside 0000-9999 has a sign and at least four digits, and no more than nine.
        {"+10000-01-01T00:00:00Z", ok, ok},
        {"-0001-12-31T00:01:00Z", ok, ok},
        {"+2024-01-02T03:04:05Z", ok, ok},
        {"+999999999-12-31T23:59:59Z", ok, ok},
        {"+1000000000-01-01T00:00:00Z", invalid, invalid},
        {"10000-01-01T00:00:00Z", invalid, invalid},
        {"+999-01-01T00:00:00Z", invalid, invalid},
        {"+10000", premature, invalid},
    };
    // Lenient syntax allows a space for T or before the zone, trailing spaces, utc for Z, spaced
    // or colonless offsets, and more than nine fraction digits. In strict syntax a shape error is
    // named before a range error, so hour 24 followed by x reports trailing input.
    for (const auto& test : cases) {
        const auto check = [&](DateTimeSyntax syntax, std::string_view expected) {
            const auto parsed = DateTime::parse(test.text, syntax);
            EXPECT_EQ(parsed ? ok : parsed.error(), expected) << test.text;
        };
        check(DateTimeSyntax::rfc3339, test.strict);
        check(DateTimeSyntax::lenient, test.lenient);
    }
    // Of the ten fraction digits the first nine are kept, 123,456,789 ns, and 04:04:05 at -01:00
    // equals 05:04:05Z.
    const auto lenient = DateTime::parse("2024-01-02 04:04:05.1234567891 \xE2\x88\x92" "01 : 00 ",
                                         DateTimeSyntax::lenient);
    ASSERT_TRUE(lenient.has_value());
    EXPECT_EQ(*lenient, local(2024, 1, 2, 5, 4, 5, 123'456'789, 0));
}

// 03:00 at UTC and 04:00 at +01:00 are one instant, and 03:30 at +01:00 is 02:30Z, which is before
// 03:00Z.
TEST(DateTime, ComparesByInstant) {
    const auto utc = local(2024, 1, 2, 3, 0, 0, 0, 0);
    const auto plus_one = local(2024, 1, 2, 4, 0, 0, 0, 3600);
    EXPECT_EQ(utc, plus_one);
    EXPECT_LT(utc, local(2024, 1, 2, 3, 0, 0, 1, 0));
    // Later on the local clock, earlier as an instant.
    EXPECT_LT(local(2024, 1, 2, 3, 30, 0, 0, 3600), local(2024, 1, 2, 3, 0, 0, 0, 0));
}

// Two reads in a row never go backwards, and the text of now must read back with the same instant
// and offset.
TEST(DateTime, NowIsLocalAndAdvances) {
    const auto first = DateTime::now();
    const auto second = DateTime::now();
    EXPECT_LE(first, second);
    auto reparsed = parse_strict(first.to_rfc3339());
    ASSERT_TRUE(reparsed.has_value());
    EXPECT_EQ(*reparsed, first);
    EXPECT_EQ(reparsed->offset_seconds(), first.offset_seconds());
}

TEST(DateTime, DurationBetweenSaturatesBeyondWhatNanosecondsHold) {
    using std::chrono::nanoseconds;
    struct Case {
        const char* from;
        const char* to;
        nanoseconds expected;
    };
    // nanoseconds::max() is 9,223,372,036.854775807 seconds, which runs out at
    // 2262-04-11T23:47:16.854775807Z. So 23:47:15 still gives an exact count, while 23:47:16.9 and
    // 23:47:17 pass it and clamp to max, or to min when the order is reversed. A to earlier than
    // from gives a negative count: 1.25 s back to 0.5 s is -750 ms.
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z", nanoseconds(0)},
        {"1970-01-01T00:00:00Z", "1970-01-01T01:00:01.5+01:00", nanoseconds(1'500'000'000)},
        {"1970-01-01T00:00:01.25Z", "1970-01-01T00:00:00.5Z", nanoseconds(-750'000'000)},
        // The last whole second that nanoseconds since the epoch hold, and the first beyond.
        {"1970-01-01T00:00:00Z", "2262-04-11T23:47:15Z", nanoseconds(9'223'372'035'000'000'000)},
        {"1970-01-01T00:00:00Z", "2262-04-11T23:47:17Z", nanoseconds::max()},
        // Whole seconds that fit with a fraction that does not, either way round.
        {"1970-01-01T00:00:00Z", "2262-04-11T23:47:16.9Z", nanoseconds::max()},
        {"2262-04-11T23:47:16.9Z", "1970-01-01T00:00:00Z", nanoseconds::min()},
        {"1970-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999-23:59", nanoseconds::max()},
        {"1970-01-01T00:00:00Z", "0001-01-01T00:00:00+23:59", nanoseconds::min()},
        {"9999-12-31T23:59:59Z", "0001-01-01T00:00:00Z", nanoseconds::min()},
        {"0001-01-01T00:00:00Z", "9999-12-31T23:59:59Z", nanoseconds::max()},
        {"9999-12-31T23:59:58Z", "9999-12-31T23:59:59+00:00", nanoseconds(1'000'000'000)},
    };
    for (const auto& c : cases) {
        const auto from = parse_strict(c.from);
        const auto to = parse_strict(c.to);
        ASSERT_TRUE(from && to) << c.from << " " << c.to;
        EXPECT_EQ(saturating_duration_between(*from, *to), c.expected) << c.from << " " << c.to;
    }
}

TEST(DateTime, ToLocalKeepsTheInstantWithTheOffsetInForceThen) {
    // A POSIX TZ rule: one hour ahead as CET, and two as CEST from the last Sunday of March to the
    // last Sunday of October.
    vemto_test::ScopedTimeZone zone{"CET-1CEST,M3.5.0,M10.5.0/3"};
    const std::pair<DateTime, std::int32_t> cases[] = {
        {local(2024, 1, 15, 12, 0, 0, 5, 0), 3600},       // winter
        {local(2024, 7, 15, 12, 0, 0, 5, -18000), 7200},  // summer, from another offset
    };
    // to_local keeps the instant and nanoseconds and takes the offset in force at that instant:
    // 2024-07-15T12:00-05:00 is 17:00Z, in summer time, so the offset is 7200.
    for (const auto& [value, offset] : cases) {
        const DateTime converted = value.to_local();
        EXPECT_EQ(converted, value);
        EXPECT_EQ(converted.nanosecond(), value.nanosecond());
        EXPECT_EQ(converted.offset_seconds(), offset) << value.to_rfc3339();
    }
}

}  // namespace
}  // namespace vemto_lib::time
