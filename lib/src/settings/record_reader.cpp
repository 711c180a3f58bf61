/*
 * Walks a configuration mapping by key index just as record_io's reader does, but tracks repeated
 * keys itself with a vector of flags and formats the duplicate message here. assign_optional_path
 * adds an optional path reader: null resets the field, and any other node must be text.
 */
#include "record_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace vemto_lib::settings {

ReadResult read_record(const yaml::Node& node, std::span<const std::string_view> keys,
                       const FieldReader& read_field) {
    if (yaml::is_null(node)) {
        return {};
    }
    if (node.kind != yaml::NodeKind::Mapping) {
        return std::unexpected(yaml::invalid_type(node, "a mapping"));
    }
    // There is one flag per key index; field is always within range because it comes from a match
    // in keys.
    std::vector<bool> seen(keys.size(), false);
    for (const yaml::MappingEntry& entry : node.entries) {
        auto key = yaml::read_text(entry.key);
        if (!key) {
            return std::unexpected(std::move(key.error()));
        }
        auto known = std::ranges::find(keys, *key);
        if (known == keys.end()) {
            continue;
        }
        auto field = static_cast<std::size_t>(known - keys.begin());
        // For example, with keys {"client", "daemon"} and two client entries, the second finds
        // seen[0] set and fails at its own key with "duplicate field `client`".
        if (seen[field]) {
            return std::unexpected(
                yaml::error_at(entry.key.mark, fmt::format("duplicate field `{}`", *key)));
        }
        seen[field] = true;
        if (auto ok = read_field(field, entry.value); !ok) {
            return ok;
        }
    }
    return {};
}

ReadResult assign_optional_path(std::optional<std::filesystem::path>& field,
                                const yaml::Node& value) {
    // A text node becomes the path and a non-text node passes read_text's error on. The null case
    // is handled by assign_optional before this lambda runs.
    return assign_optional(field, value, [](const yaml::Node& node) {
        auto text = yaml::read_text(node);
        if (!text) {
            return std::expected<std::filesystem::path, yaml::Error>(std::unexpect,
                                                                     std::move(text.error()));
        }
        return std::expected<std::filesystem::path, yaml::Error>(std::move(*text));
    });
}

}  // namespace vemto_lib::settings
