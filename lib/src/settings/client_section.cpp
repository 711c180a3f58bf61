/*
 * Reads and writes the client section of the settings through one table that pairs each YAML key
 * with a member of ClientSection, so both directions cover the same settings. The edit mode is
 * stored as its name, toml or files, and read_value and write_value convert it for the table.
 */
#include "vemto_lib/settings/client_section.hpp"

#include <fmt/format.h>

#include "record_io.hpp"
#include "section_io.hpp"

namespace vemto_lib::settings {

// Found by the setting table through EditMode, so outside the unnamed namespace.
ReadResult read_value(const yaml::Node& node, EditMode& mode) {
    auto name = yaml::read_text(node);
    // A node that is not text fails with the reader's own error.
    if (!name) {
        return std::unexpected(std::move(name.error()));
    }
    if (auto known = edit_mode_from_name(*name)) {
        mode = *known;
        return {};
    }
    // An unknown name fails at the node's position, and the message lists both accepted names.
    return std::unexpected(yaml::error_at(
        node.mark, fmt::format("unknown variant `{}`, expected one of {}, {}", *name,
                               edit_mode_name(EditMode::Toml), edit_mode_name(EditMode::Files))));
}

void write_value(yaml::Writer& writer, EditMode mode) {
    writer.text(edit_mode_name(mode));
}

namespace {

using S = ClientSection;

constexpr std::tuple client_settings{
    Setting{"restart_in_place", &S::restart_in_place},
    Setting{"read_local_logs", &S::read_local_logs},
    Setting{"show_confirmation_questions", &S::show_confirmation_questions},
    Setting{"edit_mode", &S::edit_mode},
    Setting{"show_expanded_aliases", &S::show_expanded_aliases},
    Setting{"dark_mode", &S::dark_mode},
    Setting{"max_status_lines", &S::max_status_lines},
    Setting{"status_time_format", &S::status_time_format},
    Setting{"status_datetime_format", &S::status_datetime_format},
};

}  // namespace

std::string_view edit_mode_name(EditMode mode) {
    // Every value other than Toml is named files.
    return mode == EditMode::Toml ? "toml" : "files";
}

std::optional<EditMode> edit_mode_from_name(std::string_view name) {
    // Matching is exact and case-sensitive, so Toml is not accepted.
    for (EditMode mode : {EditMode::Toml, EditMode::Files}) {
        if (name == edit_mode_name(mode)) {
            return mode;
        }
    }
    return std::nullopt;
}

std::expected<ClientSection, yaml::Error> read_client_section(const yaml::Node& value) {
    return read_settings(value, client_settings);
}

void write_client_section(yaml::Writer& writer, const ClientSection& section) {
    write_settings(writer, section, client_settings);
}

}  // namespace vemto_lib::settings
