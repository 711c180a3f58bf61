#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vemto_lib::format {
class DebugWriter;
}

namespace vemto_lib::time {

// What a date-time text may look like.
enum class DateTimeSyntax {
    // RFC 3339: "T" or "t" between date and time, a fraction of 1 to 9 digits, then "Z", "z" or
    // a numeric offset "+hh:mm" / "-hh:mm".
    rfc3339,
    // Also what hand-edited files hold: a space between date and time, any number of fraction
    // digits (those past the ninth dropped), white space before and after the offset, "UTC" in
    // any case, a minus sign (U+2212), and no or other separators inside the offset.
    lenient,
};

// Why a text is not a date-time, in the words users and clients know.
namespace date_time_errors {
inline constexpr std::string_view premature_end = "premature end of input";
inline constexpr std::string_view invalid_characters = "input contains invalid characters";
inline constexpr std::string_view trailing_input = "trailing input";
inline constexpr std::string_view out_of_range = "input is out of range";
}  // namespace date_time_errors

// A local date and time of day with nanosecond resolution, together with its offset from UTC.
// Two values are equal and ordered by the instant they denote, whatever their offsets.
class DateTime {
  public:
    // 1970-01-01T00:00:00Z.
    DateTime() = default;

    // The current local date-time, with the local offset at this moment.
    static DateTime now();

    // `unix_seconds` and `nanosecond` give the instant, `offset_seconds` the local offset.
    // Nanoseconds beyond 999'999'999 are carried into the seconds.
    static DateTime from_unix(std::int64_t unix_seconds, std::uint32_t nanosecond,
                              std::int32_t offset_seconds);

    // The same instant, with the local offset at that instant.
    DateTime to_local() const;

    // Builds the value from its local fields; an error text when a field is out of range.
    static std::expected<DateTime, std::string> from_local(int year, int month, int day, int hour,
                                                           int minute, int second,
                                                           std::uint32_t nanosecond,
                                                           std::int32_t offset_seconds);

    // Reads a date-time text with its own offset (see DateTimeSyntax); the error is one of the
    // date_time_errors texts.
    static std::expected<DateTime, std::string_view> parse(std::string_view text,
                                                           DateTimeSyntax syntax);

    std::int64_t unix_seconds() const { return unix_seconds_; }
    std::uint32_t nanosecond() const { return nanosecond_; }
    std::int32_t offset_seconds() const { return offset_seconds_; }

    // RFC 3339 text: the fraction is left out when zero, else 3, 6 or 9 digits, the fewest that
    // show it exactly; "Z" at offset zero, else a sign and hours:minutes. An offset with seconds
    // (historical local mean times) goes to the nearest whole minute and the local time follows,
    // so the instant stays exact. A year outside 0000-9999 is signed.
    std::string to_rfc3339() const;

    // Room for the longest text of a date-time: a signed twelve-digit year, nine fraction digits
    // and an offset of any std::int32_t seconds.
    static constexpr std::size_t max_text_size = 64;

    // Writes the RFC 3339 text at `out`, which has room for max_text_size bytes, and returns
    // the end of it; for writers that put many date-times into one buffer.
    char* write_rfc3339(char* out) const;

    // As the RFC 3339 text, but the offset is always numeric ("+00:00"), with ":SS" appended
    // when the offset has seconds.
    std::string debug_text() const;

    friend bool operator==(const DateTime& a, const DateTime& b) {
        return a.unix_seconds_ == b.unix_seconds_ && a.nanosecond_ == b.nanosecond_;
    }
    friend std::strong_ordering operator<=>(const DateTime& a, const DateTime& b) {
        if (auto order = a.unix_seconds_ <=> b.unix_seconds_; order != 0) {
            return order;
        }
        return a.nanosecond_ <=> b.nanosecond_;
    }

  private:
    char* write_text(char* out, bool zulu, bool offset_seconds) const;

    std::int64_t unix_seconds_ = 0;
    std::uint32_t nanosecond_ = 0;
    std::int32_t offset_seconds_ = 0;
};

void write_debug(format::DebugWriter& w, const DateTime& v);

// How long from `from` until `to`, negative when `to` comes first. Date-times span twenty
// thousand years, nanoseconds in 64 bits only about 584: a longer span gives the largest (or
// smallest) duration, so that waiting for a far date simply waits as long as a wait can.
std::chrono::nanoseconds saturating_duration_between(const DateTime& from, const DateTime& to);

}  // namespace vemto_lib::time
