/*
 * Implements the mapping walk shared by the root, profiles and sections, and the value readers and
 * writers chosen by a member's type. read_record matches each key to its index and hands the value
 * to the caller's reader. The read_value overloads turn a node into a member's type, and the
 * write_value overloads emit the same types in a form the matching reader accepts.
 */
#include "record_io.hpp"

#include <algorithm>

#include "vemto_lib/record/seen_fields.hpp"

namespace vemto_lib::settings {

ReadResult read_record(const yaml::Node& node, std::span<const std::string_view> keys,
                       const FieldReader& read_field) {
    // A null node returns success without calling read_field, so a key given with no value keeps
    // the record's defaults.
    if (yaml::is_null(node)) {
        return {};
    }
    if (node.kind != yaml::NodeKind::Mapping) {
        return std::unexpected(yaml::invalid_type(node, "a mapping"));
    }
    record::SeenFields seen;
    // Entries are handled in document order. The first error stops reading, and fields assigned
    // before it stay assigned in the caller's record.
    for (const yaml::MappingEntry& entry : node.entries) {
        // Every key must read as text, even one that would otherwise be skipped as unknown.
        auto key = yaml::read_text(entry.key);
        if (!key) {
            return std::unexpected(std::move(key.error()));
        }
        auto known = std::ranges::find(keys, *key);
        if (known == keys.end()) {
            // An unknown key's value is skipped without any check.
            continue;
        }
        auto field = static_cast<std::size_t>(known - keys.begin());
        // mark returns a message only when the index was already seen; the error is placed at the
        // repeated key.
        if (auto duplicate = seen.mark(field, *key)) {
            return std::unexpected(yaml::error_at(entry.key.mark, std::move(*duplicate)));
        }
        if (auto ok = read_field(field, entry.value); !ok) {
            return ok;
        }
    }
    return {};
}

ReadResult read_value(const yaml::Node& node, bool& value) {
    return assign(value, yaml::read_flag(node));
}

ReadResult read_value(const yaml::Node& node, std::uint64_t& value) {
    return assign(value, yaml::read_unsigned(node));
}

ReadResult read_value(const yaml::Node& node, std::string& value) {
    return assign(value, yaml::read_text(node));
}

ReadResult read_value(const yaml::Node& node, std::filesystem::path& value) {
    return assign(value, yaml::read_text(node));
}

ReadResult read_value(const yaml::Node& node, std::unordered_map<std::string, std::string>& value) {
    return read_mapping(node, "a mapping of texts", value, yaml::read_text);
}

ReadResult read_value(const yaml::Node& node, std::vector<std::string>& value) {
    // The kind is checked before clearing, so a node of the wrong type leaves the earlier list as
    // it was. An item that fails partway leaves the items read before it.
    if (node.kind != yaml::NodeKind::Sequence) {
        return std::unexpected(yaml::invalid_type(node, "a sequence of texts"));
    }
    value.clear();
    for (const yaml::Node& item : node.items) {
        auto text = yaml::read_text(item);
        if (!text) {
            return std::unexpected(std::move(text.error()));
        }
        value.push_back(std::move(*text));
    }
    return {};
}

void write_value(yaml::Writer& writer, bool value) {
    writer.flag(value);
}

void write_value(yaml::Writer& writer, std::uint64_t value) {
    writer.unsigned_integer(value);
}

void write_value(yaml::Writer& writer, const std::string& value) {
    writer.text(value);
}

// The path goes out as its native text and comes back through read_text, so it round-trips
// unchanged.
void write_value(yaml::Writer& writer, const std::filesystem::path& value) {
    writer.text(value.native());
}

// Entries are written in the unordered_map's iteration order, which is unspecified.
void write_value(yaml::Writer& writer, const std::unordered_map<std::string, std::string>& value) {
    writer.begin_mapping();
    for (const auto& [name, text] : value) {
        writer.key(name);
        writer.text(text);
    }
    writer.end_mapping();
}

void write_value(yaml::Writer& writer, const std::vector<std::string>& value) {
    writer.begin_sequence();
    for (const std::string& text : value) {
        writer.text(text);
    }
    writer.end_sequence();
}

}  // namespace vemto_lib::settings
