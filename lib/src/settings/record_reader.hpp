#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "vemto_lib/yaml/error.hpp"
#include "vemto_lib/yaml/node.hpp"
#include "vemto_lib/yaml/scalar.hpp"

namespace vemto_lib::settings {

using ReadResult = std::expected<void, yaml::Error>;
using FieldReader = std::function<ReadResult(std::size_t field, const yaml::Node& value)>;

// Reads one record of the configuration (the root, a profile, a section).
//
// A null node leaves every field at its default. Otherwise the node must be a mapping whose keys
// are texts; each key is matched exactly against `keys` and its value handed to `read_field` with
// the key's index. Unknown keys are skipped with their value; a known key that comes twice, which
// the YAML reader lets through only when the two carry different tags, fails with
// "duplicate field `{}`".
ReadResult read_record(const yaml::Node& node, std::span<const std::string_view> keys,
                       const FieldReader& read_field);

// The record that read_record filled, or its error.
template <typename Record>
std::expected<Record, yaml::Error> record_or_error(ReadResult read, Record& record) {
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    return std::move(record);
}

// Stores a read value into its field, or passes the error on.
template <typename Field, typename Value>
ReadResult assign(Field& field, std::expected<Value, yaml::Error> value) {
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    field = std::move(*value);
    return {};
}

// A null value leaves an optional field absent; any other value is read by `read`.
template <typename Field, typename Read>
ReadResult assign_optional(std::optional<Field>& field, const yaml::Node& value, Read read) {
    if (yaml::is_null(value)) {
        field.reset();
        return {};
    }
    return assign(field, read(value));
}

// An optional path is null or a text.
ReadResult assign_optional_path(std::optional<std::filesystem::path>& field,
                                const yaml::Node& value);

}  // namespace vemto_lib::settings
