#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "vemto_lib/yaml/error.hpp"
#include "vemto_lib/yaml/node.hpp"
#include "vemto_lib/yaml/scalar.hpp"
#include "vemto_lib/yaml/writer.hpp"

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

// A mapping from texts to values that `read` gives; null is the empty map. A name that comes again
// replaces the earlier value. `expected` names the mapping in the error for another node.
template <typename Value, typename Read>
ReadResult read_mapping(const yaml::Node& node, std::string_view expected,
                        std::unordered_map<std::string, Value>& map, Read read) {
    map.clear();
    if (yaml::is_null(node)) {
        return {};
    }
    if (node.kind != yaml::NodeKind::Mapping) {
        return std::unexpected(yaml::invalid_type(node, expected));
    }
    for (const yaml::MappingEntry& entry : node.entries) {
        auto name = yaml::read_text(entry.key);
        if (!name) {
            return std::unexpected(std::move(name.error()));
        }
        auto value = read(entry.value);
        if (!value) {
            return std::unexpected(std::move(value.error()));
        }
        map.insert_or_assign(std::move(*name), std::move(*value));
    }
    return {};
}

// The values of settings, read from a node into a member and written from it, by the member's
// type. A null leaves an optional value absent and is written for an absent one.
ReadResult read_value(const yaml::Node& node, bool& value);
ReadResult read_value(const yaml::Node& node, std::uint64_t& value);
ReadResult read_value(const yaml::Node& node, std::string& value);
ReadResult read_value(const yaml::Node& node, std::filesystem::path& value);
// A mapping of texts to texts; null is the empty map.
ReadResult read_value(const yaml::Node& node, std::unordered_map<std::string, std::string>& value);
// A sequence of texts.
ReadResult read_value(const yaml::Node& node, std::vector<std::string>& value);

void write_value(yaml::Writer& writer, bool value);
void write_value(yaml::Writer& writer, std::uint64_t value);
void write_value(yaml::Writer& writer, const std::string& value);
void write_value(yaml::Writer& writer, const std::filesystem::path& value);
void write_value(yaml::Writer& writer, const std::unordered_map<std::string, std::string>& value);
void write_value(yaml::Writer& writer, const std::vector<std::string>& value);

template <typename Value>
ReadResult read_value(const yaml::Node& node, std::optional<Value>& value) {
    if (yaml::is_null(node)) {
        value.reset();
        return {};
    }
    Value present{};
    if (auto read = read_value(node, present); !read) {
        return read;
    }
    value = std::move(present);
    return {};
}

template <typename Value>
void write_value(yaml::Writer& writer, const std::optional<Value>& value) {
    value ? write_value(writer, *value) : writer.null();
}

// One setting of a section: its key and the member holding its value. A section lists its
// settings in a tuple, in the order they are written.
template <typename Section, typename Value>
struct Setting {
    std::string_view key;
    Value Section::*member;
};

// Reads a section with read_record: null gives the defaults.
template <typename Section, typename... Values>
std::expected<Section, yaml::Error> read_settings(
    const yaml::Node& node, const std::tuple<Setting<Section, Values>...>& table) {
    const auto keys = std::apply(
        [](const auto&... setting) {
            return std::array<std::string_view, sizeof...(Values)>{setting.key...};
        },
        table);
    Section section;
    auto read = read_record(node, keys, [&](std::size_t field, const yaml::Node& value) {
        return std::apply(
            [&](const auto&... setting) {
                ReadResult result;
                std::size_t position = 0;
                (void)((position++ == field
                            ? (result = read_value(value, section.*setting.member), true)
                            : false) ||
                       ...);
                return result;
            },
            table);
    });
    return record_or_error(std::move(read), section);
}

// Writes a section's mapping with every key.
template <typename Section, typename... Values>
void write_settings(yaml::Writer& writer, const Section& section,
                    const std::tuple<Setting<Section, Values>...>& table) {
    writer.begin_mapping();
    std::apply(
        [&](const auto&... setting) {
            ((writer.key(setting.key), write_value(writer, section.*setting.member)), ...);
        },
        table);
    writer.end_mapping();
}

}  // namespace vemto_lib::settings
