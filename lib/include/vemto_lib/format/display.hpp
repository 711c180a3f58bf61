#pragma once

// Display texts go through fmt, so a requested width, fill, alignment or precision applies to them
// as to any text. A type takes part by providing `std::string_view display_text(const T&)` (or one
// returning std::string) in its own namespace and specialising
//   template <> struct fmt::formatter<T> : vemto_lib::format::DisplayFormatter<T> {};

#include <fmt/format.h>

#include <string_view>

namespace vemto_lib::format {

template <class T>
struct DisplayFormatter : fmt::formatter<std::string_view> {
    template <class FormatContext>
    auto format(const T& value, FormatContext& ctx) const {
        const auto& text = display_text(value);
        return fmt::formatter<std::string_view>::format(std::string_view(text), ctx);
    }
};

}  // namespace vemto_lib::format
