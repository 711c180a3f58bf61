/*
 * Writes a decoded CBOR value as debug text, choosing the form from the alternative its variant
 * holds. Integers and floats are formatted here and passed as raw payloads, so they appear as
 * unquoted numbers. Bytes, text, booleans and arrays go through format::write_variant, and a map's
 * entries go through format::write_debug_map. A tag shows its number, followed by its item when it
 * has one.
 */
#include "vemto_lib/cbor/debug.hpp"

#include <fmt/format.h>

#include <type_traits>

#include "vemto_lib/format/debug.hpp"

namespace vemto_lib::cbor {
namespace {

std::string integer_text(const Integer& v) {
    if (!v.negative) {
        return std::to_string(v.argument);
    }
    // -1 - argument, written without overflowing at argument = 2^64 - 1.
    const unsigned __int128 magnitude = static_cast<unsigned __int128>(v.argument) + 1;
    // Splitting off the last digit keeps both parts within 64 bits. For argument 2^64 - 1, the
    // magnitude 18446744073709551616 becomes high 1844674407370955161 and low 6. For argument 0,
    // the magnitude 1 leaves high 0 and prints "-1".
    const auto high = static_cast<std::uint64_t>(magnitude / 10);
    const auto low = static_cast<unsigned>(magnitude % 10);
    return high == 0 ? fmt::format("-{}", low) : fmt::format("-{}{}", high, low);
}

std::string float_text(double v) {
    std::string text = fmt::format("{}", v);
    // The shortest text of a whole number has no point, so 3.0 would print as "3" and gets ".0"
    // appended. Texts with an exponent, or spelling nan or inf, are left as they are.
    if (text.find_first_of(".eni") == std::string::npos) {
        text += ".0";
    }
    return text;
}

void raw_variant(format::DebugWriter& w, std::string_view name, std::string_view payload) {
    w.begin_variant(name);
    w.payload();
    w.raw(payload);
    w.end_variant();
}

}  // namespace

void write_debug(format::DebugWriter& w, const Value& v) {
    std::visit(
        [&](const auto& data) {
            using T = std::decay_t<decltype(data)>;
            if constexpr (std::is_same_v<T, Integer>) {
                raw_variant(w, "Integer", integer_text(data));
            } else if constexpr (std::is_same_v<T, Bytes>) {
                format::write_variant(w, "Bytes", data);
            } else if constexpr (std::is_same_v<T, double>) {
                raw_variant(w, "Float", float_text(data));
            } else if constexpr (std::is_same_v<T, std::string>) {
                format::write_variant(w, "Text", data);
            } else if constexpr (std::is_same_v<T, bool>) {
                format::write_variant(w, "Bool", data);
            } else if constexpr (std::is_same_v<T, Null>) {
                // Null carries no payload, so it is written as a bare name rather than as a
                // variant.
                w.raw("Null");
            } else if constexpr (std::is_same_v<T, Tag>) {
                w.begin_variant("Tag");
                w.payload(data.number);
                if (data.item) {
                    w.payload(*data.item);
                }
                w.end_variant();
            } else if constexpr (std::is_same_v<T, Array>) {
                format::write_variant(w, "Array", data);
            } else {
                w.begin_variant("Map");
                w.payload();
                format::write_debug_map(w, data);
                w.end_variant();
            }
        },
        v.data);
}

}  // namespace vemto_lib::cbor
