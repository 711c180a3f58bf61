#include "vemto_lib/settings/client_section.hpp"

#include <fmt/format.h>

#include <array>

#include "record_reader.hpp"
#include "section_io.hpp"

namespace vemto_lib::settings {

namespace {

constexpr std::array<std::string_view, 9> client_keys{
    "restart_in_place", "read_local_logs",       "show_confirmation_questions",
    "edit_mode",        "show_expanded_aliases", "dark_mode",
    "max_status_lines", "status_time_format",    "status_datetime_format",
};

std::expected<EditMode, yaml::Error> read_edit_mode(const yaml::Node& value) {
    auto name = yaml::read_text(value);
    if (!name) {
        return std::unexpected(std::move(name.error()));
    }
    if (auto mode = edit_mode_from_name(*name)) {
        return *mode;
    }
    return std::unexpected(yaml::error_at(
        value.mark, fmt::format("unknown variant `{}`, expected one of {}, {}", *name,
                                edit_mode_name(EditMode::Toml), edit_mode_name(EditMode::Files))));
}

}  // namespace

std::string_view edit_mode_name(EditMode mode) {
    return mode == EditMode::Toml ? "toml" : "files";
}

std::optional<EditMode> edit_mode_from_name(std::string_view name) {
    for (EditMode mode : {EditMode::Toml, EditMode::Files}) {
        if (name == edit_mode_name(mode)) {
            return mode;
        }
    }
    return std::nullopt;
}

std::expected<ClientSection, yaml::Error> read_client_section(const yaml::Node& value) {
    ClientSection section;
    auto read = read_record(value, client_keys, [&](std::size_t field, const yaml::Node& node) {
        switch (field) {
            case 0:
                return assign(section.restart_in_place, yaml::read_flag(node));
            case 1:
                return assign(section.read_local_logs, yaml::read_flag(node));
            case 2:
                return assign(section.show_confirmation_questions, yaml::read_flag(node));
            case 3:
                return assign(section.edit_mode, read_edit_mode(node));
            case 4:
                return assign(section.show_expanded_aliases, yaml::read_flag(node));
            case 5:
                return assign(section.dark_mode, yaml::read_flag(node));
            case 6:
                return assign_optional(section.max_status_lines, node, yaml::read_unsigned);
            case 7:
                return assign(section.status_time_format, yaml::read_text(node));
            default:
                return assign(section.status_datetime_format, yaml::read_text(node));
        }
    });
    return record_or_error(std::move(read), section);
}

void write_client_section(yaml::Writer& writer, const ClientSection& section) {
    writer.begin_mapping();
    writer.key(client_keys[0]);
    writer.flag(section.restart_in_place);
    writer.key(client_keys[1]);
    writer.flag(section.read_local_logs);
    writer.key(client_keys[2]);
    writer.flag(section.show_confirmation_questions);
    writer.key(client_keys[3]);
    writer.text(edit_mode_name(section.edit_mode));
    writer.key(client_keys[4]);
    writer.flag(section.show_expanded_aliases);
    writer.key(client_keys[5]);
    writer.flag(section.dark_mode);
    writer.key(client_keys[6]);
    section.max_status_lines ? writer.unsigned_integer(*section.max_status_lines) : writer.null();
    writer.key(client_keys[7]);
    writer.text(section.status_time_format);
    writer.key(client_keys[8]);
    writer.text(section.status_datetime_format);
    writer.end_mapping();
}

}  // namespace vemto_lib::settings
