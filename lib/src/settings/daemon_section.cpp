#include "vemto_lib/settings/daemon_section.hpp"

#include <array>

#include "record_reader.hpp"
#include "section_io.hpp"

namespace vemto_lib::settings {

namespace {

constexpr std::array<std::string_view, 7> daemon_keys{
    "pause_group_on_failure", "pause_all_on_failure", "compress_state_file", "callback", "env_vars",
    "callback_log_lines",     "shell_command",
};

// Names and values are texts; a null `env_vars` is an empty map.
ReadResult read_env_vars(const yaml::Node& value,
                         std::unordered_map<std::string, std::string>& env_vars) {
    env_vars.clear();
    if (yaml::is_null(value)) {
        return {};
    }
    if (value.kind != yaml::NodeKind::Mapping) {
        return std::unexpected(yaml::invalid_type(value, "a mapping of texts"));
    }
    for (const yaml::MappingEntry& entry : value.entries) {
        auto name = yaml::read_text(entry.key);
        if (!name) {
            return std::unexpected(std::move(name.error()));
        }
        auto text = yaml::read_text(entry.value);
        if (!text) {
            return std::unexpected(std::move(text.error()));
        }
        env_vars.insert_or_assign(std::move(*name), std::move(*text));
    }
    return {};
}

std::expected<std::vector<std::string>, yaml::Error> read_texts(const yaml::Node& value) {
    if (value.kind != yaml::NodeKind::Sequence) {
        return std::unexpected(yaml::invalid_type(value, "a sequence of texts"));
    }
    std::vector<std::string> texts;
    for (const yaml::Node& item : value.items) {
        auto text = yaml::read_text(item);
        if (!text) {
            return std::unexpected(std::move(text.error()));
        }
        texts.push_back(std::move(*text));
    }
    return texts;
}

}  // namespace

std::expected<DaemonSection, yaml::Error> read_daemon_section(const yaml::Node& value) {
    DaemonSection section;
    auto read = read_record(value, daemon_keys, [&](std::size_t field, const yaml::Node& node) {
        switch (field) {
            case 0:
                return assign(section.pause_group_on_failure, yaml::read_flag(node));
            case 1:
                return assign(section.pause_all_on_failure, yaml::read_flag(node));
            case 2:
                return assign(section.compress_state_file, yaml::read_flag(node));
            case 3:
                return assign_optional(section.callback, node, yaml::read_text);
            case 4:
                return read_env_vars(node, section.env_vars);
            case 5:
                return assign(section.callback_log_lines, yaml::read_unsigned(node));
            default:
                return assign_optional(section.shell_command, node, read_texts);
        }
    });
    return record_or_error(std::move(read), section);
}

void write_daemon_section(yaml::Writer& writer, const DaemonSection& section) {
    writer.begin_mapping();
    writer.key(daemon_keys[0]);
    writer.flag(section.pause_group_on_failure);
    writer.key(daemon_keys[1]);
    writer.flag(section.pause_all_on_failure);
    writer.key(daemon_keys[2]);
    writer.flag(section.compress_state_file);
    writer.key(daemon_keys[3]);
    section.callback ? writer.text(*section.callback) : writer.null();
    writer.key(daemon_keys[4]);
    writer.begin_mapping();
    for (const auto& [name, text] : section.env_vars) {
        writer.key(name);
        writer.text(text);
    }
    writer.end_mapping();
    writer.key(daemon_keys[5]);
    writer.unsigned_integer(section.callback_log_lines);
    writer.key(daemon_keys[6]);
    if (section.shell_command) {
        writer.begin_sequence();
        for (const std::string& text : *section.shell_command) {
            writer.text(text);
        }
        writer.end_sequence();
    } else {
        writer.null();
    }
    writer.end_mapping();
}

}  // namespace vemto_lib::settings
