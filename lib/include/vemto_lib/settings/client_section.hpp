#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vemto_lib::settings {

// The form in which the client offers tasks for editing.
enum class EditMode { Toml, Files };

// "toml" or "files", the texts of the file.
std::string_view edit_mode_name(EditMode mode);
// The mode of exactly "toml" or "files", else none.
std::optional<EditMode> edit_mode_from_name(std::string_view name);

// Settings of the client program. The daemon attaches no behaviour to them; it reads, keeps,
// copies and writes them so that a file it writes keeps every client setting.
struct ClientSection {
    bool restart_in_place = false;
    bool read_local_logs = true;
    bool show_confirmation_questions = false;
    EditMode edit_mode = EditMode::Toml;
    bool show_expanded_aliases = false;
    bool dark_mode = false;
    // Absent means no limit; 0 is a limit of its own.
    std::optional<std::uint64_t> max_status_lines;
    std::string status_time_format = "%H:%M:%S";
    std::string status_datetime_format = "%Y-%m-%d\n%H:%M:%S";

    friend bool operator==(const ClientSection&, const ClientSection&) = default;
};

}  // namespace vemto_lib::settings
