/*
 * Turns parsed YAML scalar nodes into typed values and readable errors. read_flag and
 * read_unsigned go through read_typed: check_scalar first rejects non-scalars, null nodes and
 * scalars tagged with another type, then the text is parsed, and a failure is reported at the
 * node's mark. read_text does only the check and returns the text unchanged. The text predicates
 * is_null_text and flag_from_text are also used by the writer to decide when a string needs
 * quoting.
 */
#include "vemto_lib/yaml/scalar.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>

namespace vemto_lib::yaml {

namespace {

constexpr std::string_view null_tag = "tag:yaml.org,2002:null";
constexpr std::string_view bool_tag = "tag:yaml.org,2002:bool";
constexpr std::string_view int_tag = "tag:yaml.org,2002:int";
constexpr std::string_view str_tag = "tag:yaml.org,2002:str";

// Only ASCII letters are folded: each character of text is lowered if it is A–Z and must equal the
// already lowercase pattern. std::ranges::equal also needs equal lengths, so "NULL" matches "null"
// but "nul" does not.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    return std::ranges::equal(text, lower, [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

bool is_null_tag(std::string_view tag) {
    return tag == null_tag || tag == "!null" || tag == "!!null" || tag == "tag:yaml.org,2002:!null";
}

// A scalar that carries a tag of another type than the reader expects cannot be read as it.
std::expected<void, Error> check_scalar(const Node& node, std::string_view type_tag,
                                        std::string_view expected) {
    // A null scalar is refused even when a text is expected, so an empty plain value never reads
    // as an empty string; the error then describes it as null.
    if (node.kind != NodeKind::Scalar || is_null(node)) {
        return std::unexpected(invalid_type(node, expected));
    }
    // An empty tag and the non-specific "!" leave the type to the reader, so only an explicit tag
    // of another type fails, e.g. a node tagged str_tag passed to read_flag.
    if (!node.tag.empty() && node.tag != "!" && node.tag != type_tag) {
        return std::unexpected(error_at(
            node.mark,
            fmt::format("invalid type: value tagged `{}`, expected {}", node.tag, expected)));
    }
    return {};
}

// Accepts decimal with an optional leading '+', hex after "0x" and octal after "0o". For example,
// "0x1F" gives 31 and "+7" gives 7, while "-1", "0x" and "+0x1" give nothing. The last one is
// parsed in base 10 and stops after its "0". A value above 2^64-1 makes from_chars report out of
// range, which also gives nullopt.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    int base = 10;
    if (text.starts_with("0x")) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.starts_with("0o")) {
        base = 8;
        text.remove_prefix(2);
    } else if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    // from_chars would accept a sign of its own.
    if (text.empty() || text.front() == '-' || text.front() == '+') {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole text must be consumed, so "12abc" is rejected rather than read as 12.
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Parse returns an optional whose value_type becomes the result type, so flag_from_text yields
// bool and parse_unsigned yields std::uint64_t.
template <typename Parse>
auto read_typed(const Node& node, std::string_view type_tag, std::string_view expected, Parse parse)
    -> std::expected<typename decltype(parse(node.text))::value_type, Error> {
    if (auto ok = check_scalar(node, type_tag, expected); !ok) {
        return std::unexpected(ok.error());
    }
    if (auto value = parse(node.text)) {
        return *value;
    }
    return std::unexpected(
        error_at(node.mark, fmt::format("invalid value: `{}`, expected {}", node.text, expected)));
}

}  // namespace

bool is_null_text(std::string_view text) {
    return text.empty() || text == "~" || equals_ignoring_case(text, "null");
}

std::optional<bool> flag_from_text(std::string_view text) {
    static constexpr std::array<std::string_view, 4> yes{"y", "yes", "on", "true"};
    static constexpr std::array<std::string_view, 4> no{"n", "no", "off", "false"};
    auto matches = [text](std::string_view word) { return equals_ignoring_case(text, word); };
    if (std::ranges::any_of(yes, matches)) {
        return true;
    }
    if (std::ranges::any_of(no, matches)) {
        return false;
    }
    return std::nullopt;
}

bool is_null(const Node& node) {
    if (node.kind != NodeKind::Scalar) {
        return false;
    }
    if (is_null_tag(node.tag)) {
        return true;
    }
    // Without a tag only plain style counts, so a quoted "null" or '' stays a string.
    return node.tag.empty() && node.style == ScalarStyle::Plain && is_null_text(node.text);
}

std::string describe(const Node& node) {
    if (is_null(node)) {
        return "null";
    }
    switch (node.kind) {
        case NodeKind::Sequence:
            return "a sequence";
        case NodeKind::Mapping:
            return "a mapping";
        case NodeKind::Scalar:
            break;
    }
    return fmt::format("the text `{}`", node.text);
}

Error invalid_type(const Node& node, std::string_view expected) {
    return error_at(node.mark,
                    fmt::format("invalid type: {}, expected {}", describe(node), expected));
}

std::expected<bool, Error> read_flag(const Node& node) {
    return read_typed(node, bool_tag, "a boolean", flag_from_text);
}

std::expected<std::uint64_t, Error> read_unsigned(const Node& node) {
    return read_typed(node, int_tag, "an unsigned 64-bit integer", parse_unsigned);
}

std::expected<std::string, Error> read_text(const Node& node) {
    if (auto ok = check_scalar(node, str_tag, "a text"); !ok) {
        return std::unexpected(ok.error());
    }
    return node.text;
}

}  // namespace vemto_lib::yaml
