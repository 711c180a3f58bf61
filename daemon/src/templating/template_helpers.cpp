/*
 * Evaluates the named value helpers over argument values that are already resolved.
 * call_template_helper dispatches on the exact name and checks the argument count through
 * expect_count. The ordering helpers go through compare and order, which reduce two values to -1,
 * 0 or 1. Failures come back as message text rather than exceptions, naming the helper and,
 * through kind_name, the kinds of value involved. Every helper except len and lookup answers with
 * a boolean.
 */
#include "templating/template_helpers.hpp"

#include <fmt/format.h>

#include <array>
#include <functional>

namespace vemto::daemon::templating {

namespace {

using Arguments = std::span<const TemplateValue>;
using Outcome = std::expected<TemplateValue, std::string>;

// Indexes the table by the variant's alternative position, so its seven entries must stay in the
// same order as the alternatives of TemplateValue::data; two positions share the name "number".
std::string_view kind_name(const TemplateValue& value) {
    static constexpr std::array<std::string_view, 7> names = {"null", "boolean", "number", "number",
                                                              "text", "array",   "object"};
    return names[value.data.index()];
}

bool is_number(const TemplateValue& value) {
    return std::holds_alternative<std::int64_t>(value.data) ||
           std::holds_alternative<double>(value.data);
}

// -1, 0 or 1 for two numbers or two texts; anything else cannot be ordered.
std::expected<int, std::string> order(std::string_view helper, const TemplateValue& left,
                                      const TemplateValue& right) {
    if (is_number(left) && is_number(right)) {
        const auto* left_int = std::get_if<std::int64_t>(&left.data);
        const auto* right_int = std::get_if<std::int64_t>(&right.data);
        if (left_int != nullptr && right_int != nullptr) {
            // Two integers are compared as integers, so 9007199254740993 and 9007199254740992,
            // which are equal as doubles, still order correctly.
            return (*left_int > *right_int) - (*left_int < *right_int);
        }
        // Mixed numbers are widened to double: 3 against 2.5 becomes 3.0 > 2.5, so 1.
        const double a = left_int ? static_cast<double>(*left_int) : std::get<double>(left.data);
        const double b = right_int ? static_cast<double>(*right_int) : std::get<double>(right.data);
        return (a > b) - (a < b);
    }
    const auto* left_text = std::get_if<std::string>(&left.data);
    const auto* right_text = std::get_if<std::string>(&right.data);
    if (left_text != nullptr && right_text != nullptr) {
        // Texts compare byte by byte through std::string::compare, so "apple" against "banana"
        // gives -1 once the sign is folded to -1, 0 or 1.
        const int compared = left_text->compare(*right_text);
        return (compared > 0) - (compared < 0);
    }
    return std::unexpected(fmt::format("\"{}\" cannot compare a {} with a {}", helper,
                                       kind_name(left), kind_name(right)));
}

std::expected<void, std::string> expect_count(std::string_view helper, Arguments arguments,
                                              std::size_t least, std::size_t most) {
    if (arguments.size() >= least && arguments.size() <= most) {
        return {};
    }
    // An exact count reads like "\"eq\" takes 2 arguments, got 1". A range is reported only by its
    // lower bound, because and and or pass SIZE_MAX as the upper one.
    if (least == most) {
        return std::unexpected(fmt::format("\"{}\" takes {} argument{}, got {}", helper, least,
                                           least == 1 ? "" : "s", arguments.size()));
    }
    return std::unexpected(
        fmt::format("\"{}\" takes at least {} arguments, got {}", helper, least, arguments.size()));
}

// accept turns the -1/0/1 ordering into the answer, so gt with 5 and 7 gets -1 and returns false.
Outcome compare(std::string_view helper, Arguments arguments,
                const std::function<bool(int)>& accept) {
    if (auto counted = expect_count(helper, arguments, 2, 2); !counted) {
        return std::unexpected(counted.error());
    }
    auto ordered = order(helper, arguments[0], arguments[1]);
    if (!ordered) {
        return std::unexpected(ordered.error());
    }
    return TemplateValue(accept(*ordered));
}

std::size_t code_points(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é", stored as C3
        // A9, counts as one.
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    return count;
}

Outcome length(Arguments arguments) {
    if (auto counted = expect_count("len", arguments, 1, 1); !counted) {
        return std::unexpected(counted.error());
    }
    const TemplateValue& value = arguments[0];
    if (const auto* text = std::get_if<std::string>(&value.data)) {
        return TemplateValue(static_cast<std::int64_t>(code_points(*text)));
    }
    if (const auto* array = std::get_if<TemplateArray>(&value.data)) {
        return TemplateValue(static_cast<std::int64_t>(array->size()));
    }
    if (const auto* object = std::get_if<TemplateObject>(&value.data)) {
        return TemplateValue(static_cast<std::int64_t>(object->size()));
    }
    return std::unexpected(
        fmt::format("\"len\" needs a text, an array or an object, got a {}", kind_name(value)));
}

Outcome lookup(Arguments arguments) {
    if (auto counted = expect_count("lookup", arguments, 2, 2); !counted) {
        return std::unexpected(counted.error());
    }
    const TemplateValue& key = arguments[1];
    const auto* text = std::get_if<std::string>(&key.data);
    const auto* index = std::get_if<std::int64_t>(&key.data);
    if (text == nullptr && index == nullptr) {
        return std::unexpected(
            fmt::format("\"lookup\" needs a text or integer key, got a {}", kind_name(key)));
    }
    // An integer key is turned into its decimal text, so arrays and objects are both searched by
    // name through find; lookup items 2 searches for "2". Double keys were already refused above.
    const std::string name = text != nullptr ? *text : fmt::format("{}", *index);
    const TemplateValue* found = arguments[0].find(name);
    if (found == nullptr) {
        return std::unexpected(
            fmt::format("\"lookup\" found no \"{}\" in {}", name, arguments[0].to_json()));
    }
    return *found;
}

}  // namespace

Outcome call_template_helper(std::string_view name, Arguments arguments) {
    if (name == "eq" || name == "ne") {
        if (auto counted = expect_count(name, arguments, 2, 2); !counted) {
            return std::unexpected(counted.error());
        }
        // Uses TemplateValue's own equality; comparing that result with the name check flips it
        // for ne.
        return TemplateValue((arguments[0] == arguments[1]) == (name == "eq"));
    }
    if (name == "gt") {
        return compare(name, arguments, [](int o) { return o > 0; });
    }
    if (name == "gte") {
        return compare(name, arguments, [](int o) { return o >= 0; });
    }
    if (name == "lt") {
        return compare(name, arguments, [](int o) { return o < 0; });
    }
    if (name == "lte") {
        return compare(name, arguments, [](int o) { return o <= 0; });
    }
    if (name == "and" || name == "or") {
        if (auto counted = expect_count(name, arguments, 2, SIZE_MAX); !counted) {
            return std::unexpected(counted.error());
        }
        // and stops at the first falsy argument and or at the first truthy one, which decides the
        // answer at once. The result is a boolean, never the deciding argument itself.
        const bool want = name == "or";
        for (const auto& argument : arguments) {
            if (argument.truthy() == want) {
                return TemplateValue(want);
            }
        }
        return TemplateValue(!want);
    }
    if (name == "not") {
        if (auto counted = expect_count(name, arguments, 1, 1); !counted) {
            return std::unexpected(counted.error());
        }
        return TemplateValue(!arguments[0].truthy());
    }
    if (name == "len") {
        return length(arguments);
    }
    if (name == "lookup") {
        return lookup(arguments);
    }
    // Names are matched exactly and are case-sensitive; any other name, including an empty one, is
    // an error.
    return std::unexpected(fmt::format("no helper named \"{}\"", name));
}

}  // namespace vemto::daemon::templating
