#include "vemto_lib/time/date_time.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "vemto_lib/format/debug.hpp"

namespace vemto_lib::time {
namespace {

constexpr std::int64_t seconds_per_day = 86'400;
constexpr std::uint32_t nanos_per_second = 1'000'000'000;

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146'097 + static_cast<std::int64_t>(doe) - 719'468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

Civil civil_from_days(std::int64_t z) {
    z += 719'468;
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const auto doe = static_cast<unsigned>(z - era * 146'097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

bool is_leap_year(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

// Walks a date-time text. A read that fails stops at the first byte it could not take, so the
// caller can tell a text that ends too soon from one with a wrong byte.
class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}

    bool at_end() const { return at_ == text_.size(); }

    // Exactly `count` decimal digits.
    template <std::size_t count>
    [[gnu::always_inline]] bool digits(int& value) {
        int read = 0;
        for (std::size_t index = 0; index < count; ++index, ++at_) {
            if (at_end() || !is_digit(text_[at_])) {
                return false;
            }
            read = read * 10 + (text_[at_] - '0');
        }
        value = read;
        return true;
    }

    // A year as this program writes it: four digits, or, outside 0000-9999, a sign ahead of at
    // least four digits. More than nine digits would not fit, and no instant needs them.
    bool year(int& value) {
        const int sign = one_of("-") ? -1 : 1;
        if (sign > 0 && !one_of("+")) {
            return digits<4>(value);
        }
        if (!digits<4>(value)) {
            return false;
        }
        for (int extra = 0; extra < 5 && !at_end() && is_digit(text_[at_]); ++extra, ++at_) {
            value = value * 10 + (text_[at_] - '0');
        }
        value *= sign;
        return true;
    }

    // A run of digits as nanoseconds, digits past the ninth dropped; the run's length.
    std::size_t fraction(std::uint32_t& nanosecond) {
        std::uint32_t scale = nanos_per_second;
        const std::size_t start = at_;
        for (; !at_end() && is_digit(text_[at_]); ++at_) {
            scale /= 10;
            nanosecond += static_cast<std::uint32_t>(text_[at_] - '0') * scale;
        }
        return at_ - start;
    }

    // Compared byte by byte: the sets are a few bytes long and known where this is inlined.
    [[gnu::always_inline]] bool one_of(std::string_view choices) {
        if (at_end()) {
            return false;
        }
        for (const char choice : choices) {
            if (text_[at_] == choice) {
                ++at_;
                return true;
            }
        }
        return false;
    }

    void skip_all_of(std::string_view bytes) {
        while (one_of(bytes)) {
        }
    }

    bool literal(std::string_view expected) {
        if (text_.substr(at_, expected.size()) == expected) {
            at_ += expected.size();
            return true;
        }
        return false;
    }

    // `lower` in any letter case; `lower` holds lower-case ASCII letters only.
    bool literal_ignoring_case(std::string_view lower) {
        const std::string_view next = text_.substr(at_, lower.size());
        const bool matches =
            next.size() == lower.size() &&
            std::equal(next.begin(), next.end(), lower.begin(),
                       [](char byte, char letter) { return (byte | 0x20) == letter; });
        if (matches) {
            at_ += lower.size();
        }
        return matches;
    }

  private:
    static bool is_digit(char byte) { return byte >= '0' && byte <= '9'; }

    std::string_view text_;
    std::size_t at_ = 0;
};

// The decimal number of the `count` digits at `at`, or -1 if any of them is not a digit.
int fixed_digits(const char* at, int count) {
    int value = 0;
    for (int index = 0; index < count; ++index) {
        const auto digit = static_cast<unsigned char>(at[index] - '0');
        if (digit > 9) {
            return -1;
        }
        value = value * 10 + digit;
    }
    return value;
}

// The fields of a text in the form this program writes, every part at a fixed place:
// "YYYY-MM-DDThh:mm:ss", a fraction of up to nine digits, "Z" or "+hh:mm"/"-hh:mm". Files and
// clients hold this form nearly always, so it is read without a scan; anything else, or a field
// out of range, is left to the full parser, which also says what is wrong.
struct WrittenForm {
    int year, month, day, hour, minute, second;
    std::uint32_t nanosecond;
    std::int32_t offset;
};

std::optional<WrittenForm> read_written_form(std::string_view text) {
    constexpr std::size_t date_and_time = 19;
    if (text.size() < date_and_time + 1) {
        return std::nullopt;
    }
    const char* at = text.data();
    WrittenForm form{fixed_digits(at, 4),      fixed_digits(at + 5, 2),  fixed_digits(at + 8, 2),
                     fixed_digits(at + 11, 2), fixed_digits(at + 14, 2), fixed_digits(at + 17, 2),
                     0,                        0};
    if ((form.year | form.month | form.day | form.hour | form.minute | form.second) < 0 ||
        at[4] != '-' || at[7] != '-' || at[10] != 'T' || at[13] != ':' || at[16] != ':' ||
        form.hour > 23) {
        return std::nullopt;
    }
    std::size_t pos = date_and_time;
    if (at[pos] == '.') {
        const std::size_t first = ++pos;
        std::uint32_t scale = nanos_per_second;
        for (; pos < text.size() && pos - first < 9 && at[pos] >= '0' && at[pos] <= '9'; ++pos) {
            scale /= 10;
            form.nanosecond += static_cast<std::uint32_t>(at[pos] - '0') * scale;
        }
        if (pos == first || pos == text.size() || (at[pos] >= '0' && at[pos] <= '9')) {
            return std::nullopt;
        }
    }
    const std::string_view zone = text.substr(pos);
    if (zone == "Z") {
        return form;
    }
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') {
        return std::nullopt;
    }
    const int hours = fixed_digits(zone.data() + 1, 2);
    const int minutes = fixed_digits(zone.data() + 4, 2);
    if (hours < 0 || minutes < 0 || hours > 23 || minutes > 59) {
        return std::nullopt;
    }
    form.offset = (zone[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
    return form;
}

constexpr std::string_view white_space = " \t\n\r\f\v";
constexpr std::string_view offset_separators = ": \t\n\r\f\v";

// "00" to "99", two digits at a time.
constexpr std::array<char, 200> digit_pairs = [] {
    std::array<char, 200> pairs{};
    for (int value = 0; value < 100; ++value) {
        pairs[2 * value] = static_cast<char>('0' + value / 10);
        pairs[2 * value + 1] = static_cast<char>('0' + value % 10);
    }
    return pairs;
}();

// `value` in decimal with leading zeros to `width` digits; a wider value keeps all its digits.
// Date-time fields are written this way for every value, so no format string is read each time.
template <int width>
char* write_zero_padded(char* out, std::uint64_t value) {
    static_assert(width <= 9);
    constexpr std::uint64_t limit = [] {
        std::uint64_t power = 1;
        for (int digit = 0; digit < width; ++digit) {
            power *= 10;
        }
        return power;
    }();
    if (value >= limit) {
        return std::to_chars(out, out + 20, value).ptr;
    }
    auto rest = static_cast<std::uint32_t>(value);
    int digits = width;
    for (; digits >= 2; digits -= 2) {
        std::memcpy(out + digits - 2, &digit_pairs[2 * (rest % 100)], 2);
        rest /= 100;
    }
    if (digits == 1) {
        out[0] = static_cast<char>('0' + rest);
    }
    return out + width;
}

}  // namespace

DateTime DateTime::now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return from_unix(ts.tv_sec, static_cast<std::uint32_t>(ts.tv_nsec), 0).to_local();
}

DateTime DateTime::to_local() const {
    const time_t seconds = unix_seconds_;
    tm local{};
    localtime_r(&seconds, &local);
    return from_unix(unix_seconds_, nanosecond_, static_cast<std::int32_t>(local.tm_gmtoff));
}

DateTime DateTime::from_unix(std::int64_t unix_seconds, std::uint32_t nanosecond,
                             std::int32_t offset_seconds) {
    DateTime value;
    value.unix_seconds_ = unix_seconds + nanosecond / nanos_per_second;
    value.nanosecond_ = nanosecond % nanos_per_second;
    value.offset_seconds_ = offset_seconds;
    return value;
}

std::expected<DateTime, std::string> DateTime::from_local(int year, int month, int day, int hour,
                                                          int minute, int second,
                                                          std::uint32_t nanosecond,
                                                          std::int32_t offset_seconds) {
    if (month < 1 || month > 12) {
        return std::unexpected("month out of range");
    }
    if (day < 1 || day > days_in_month(year, month)) {
        return std::unexpected("day out of range");
    }
    if (hour > 23 || minute > 59 || second > 59 || hour < 0 || minute < 0 || second < 0) {
        return std::unexpected("time of day out of range");
    }
    if (nanosecond >= nanos_per_second) {
        return std::unexpected("nanosecond out of range");
    }
    if (std::abs(offset_seconds) >= static_cast<std::int32_t>(seconds_per_day)) {
        return std::unexpected("offset out of range");
    }
    const std::int64_t local_seconds =
        days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
            seconds_per_day +
        hour * 3600 + minute * 60 + second;
    return from_unix(local_seconds - offset_seconds, nanosecond, offset_seconds);
}

std::expected<DateTime, std::string_view> DateTime::parse(std::string_view text,
                                                          DateTimeSyntax syntax) {
    using namespace date_time_errors;
    if (const auto form = read_written_form(text)) {
        if (auto value = from_local(form->year, form->month, form->day, form->hour, form->minute,
                                    form->second, form->nanosecond, form->offset)) {
            return *value;
        }
    }
    const bool lenient = syntax == DateTimeSyntax::lenient;
    Scanner scan(text);
    // RFC 3339 text that stops short says so; the lenient forms, which are tried on hand-edited
    // files, call any miss before the offset an invalid character.
    const auto missed = [&] {
        return std::unexpected(!lenient && scan.at_end() ? premature_end : invalid_characters);
    };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!scan.year(year) || !scan.one_of("-") || !scan.digits<2>(month) || !scan.one_of("-") ||
        !scan.digits<2>(day) || !scan.one_of(lenient ? "Tt " : "Tt") || !scan.digits<2>(hour) ||
        (lenient && hour > 23) || !scan.one_of(":") || !scan.digits<2>(minute) ||
        !scan.one_of(":") || !scan.digits<2>(second)) {
        return missed();
    }
    // RFC 3339 text is checked for its shape first; a field out of range is told after that.
    bool in_range = true;
    std::uint32_t nanosecond = 0;
    if (scan.one_of(".")) {
        const std::size_t digits = scan.fraction(nanosecond);
        if (digits == 0) {
            return missed();
        }
        in_range = lenient || digits <= 9;
    }
    if (lenient) {
        scan.skip_all_of(white_space);
    }
    if (scan.at_end()) {
        return std::unexpected(premature_end);
    }
    std::int32_t offset = 0;
    if (!scan.one_of("Zz") && !(lenient && scan.literal_ignoring_case("utc"))) {
        int sign = 1;
        if (scan.one_of("-") || (lenient && scan.literal("\xE2\x88\x92"))) {
            sign = -1;
        } else if (!scan.one_of("+")) {
            return std::unexpected(invalid_characters);
        }
        int offset_hours = 0, offset_minutes = 0;
        if (!scan.digits<2>(offset_hours)) {
            return missed();
        }
        if (lenient) {
            scan.skip_all_of(offset_separators);
        } else if (!scan.one_of(":")) {
            return missed();
        }
        if (!scan.digits<2>(offset_minutes) || (lenient && offset_minutes > 59)) {
            return missed();
        }
        in_range = in_range && offset_minutes <= 59;
        offset = sign * (offset_hours * 3600 + offset_minutes * 60);
    }
    if (lenient) {
        scan.skip_all_of(white_space);
    }
    if (!scan.at_end()) {
        return std::unexpected(trailing_input);
    }
    auto value = from_local(year, month, day, hour, minute, second, nanosecond, offset);
    if (!in_range || !value) {
        return std::unexpected(out_of_range);
    }
    return *value;
}

char* DateTime::write_text(char* out, bool zulu, bool offset_seconds) const {
    // RFC 3339 offsets stop at minutes: the offset goes to the nearest one (30 seconds and more
    // count as a whole minute) and the local time follows it, so the instant stays exact when
    // the text is read back.
    const std::int32_t offset = offset_seconds ? offset_seconds_
                                               : (offset_seconds_ < 0 ? -1 : 1) *
                                                     ((std::abs(offset_seconds_) + 30) / 60 * 60);
    const std::int64_t local = unix_seconds_ + offset;
    const std::int64_t days = floor_div(local, seconds_per_day);
    const auto second_of_day = static_cast<std::uint32_t>(local - days * seconds_per_day);
    const Civil date = civil_from_days(days);
    // Years outside 0000-9999 carry an explicit sign ahead of at least four digits.
    if (date.year < 0 || date.year > 9999) {
        *out++ = date.year < 0 ? '-' : '+';
    }
    out = write_zero_padded<4>(out, static_cast<std::uint64_t>(std::abs(date.year)));
    *out++ = '-';
    out = write_zero_padded<2>(out, date.month);
    *out++ = '-';
    out = write_zero_padded<2>(out, date.day);
    *out++ = 'T';
    out = write_zero_padded<2>(out, second_of_day / 3600);
    *out++ = ':';
    out = write_zero_padded<2>(out, second_of_day / 60 % 60);
    *out++ = ':';
    out = write_zero_padded<2>(out, second_of_day % 60);
    if (nanosecond_ != 0) {
        *out++ = '.';
        if (nanosecond_ % 1'000'000 == 0) {
            out = write_zero_padded<3>(out, nanosecond_ / 1'000'000);
        } else if (nanosecond_ % 1'000 == 0) {
            out = write_zero_padded<6>(out, nanosecond_ / 1'000);
        } else {
            out = write_zero_padded<9>(out, nanosecond_);
        }
    }
    if (zulu && offset == 0) {
        *out++ = 'Z';
        return out;
    }
    const auto magnitude = static_cast<std::uint32_t>(std::abs(offset));
    *out++ = offset < 0 ? '-' : '+';
    out = write_zero_padded<2>(out, magnitude / 3600);
    *out++ = ':';
    out = write_zero_padded<2>(out, magnitude / 60 % 60);
    if (magnitude % 60 != 0) {
        *out++ = ':';
        out = write_zero_padded<2>(out, magnitude % 60);
    }
    return out;
}

char* DateTime::write_rfc3339(char* out) const {
    return write_text(out, true, false);
}

std::string DateTime::to_rfc3339() const {
    char text[max_text_size];
    return std::string(text, write_rfc3339(text));
}

std::string DateTime::debug_text() const {
    char text[max_text_size];
    return std::string(text, write_text(text, false, true));
}

void write_debug(format::DebugWriter& w, const DateTime& v) {
    w.raw(v.debug_text());
}

std::chrono::nanoseconds saturating_duration_between(const DateTime& from, const DateTime& to) {
    using std::chrono::nanoseconds;
    // Neither difference can overflow: seconds stay far inside 64 bits for any date-time.
    const std::int64_t seconds = to.unix_seconds() - from.unix_seconds();
    const std::int64_t nanos =
        static_cast<std::int64_t>(to.nanosecond()) - static_cast<std::int64_t>(from.nanosecond());
    constexpr std::int64_t longest_seconds = nanoseconds::max().count() / nanos_per_second - 1;
    if (seconds > longest_seconds) {
        return nanoseconds::max();
    }
    if (seconds < -longest_seconds) {
        return nanoseconds::min();
    }
    return nanoseconds(seconds * static_cast<std::int64_t>(nanos_per_second) + nanos);
}

}  // namespace vemto_lib::time
