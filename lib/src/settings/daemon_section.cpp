/*
 * Reads and writes the daemon section through the generic read_settings and write_settings, driven
 * by the daemon_settings table. The table's order sets the order in which keys are written and
 * gives each key the index that read_record reports.
 */
#include "vemto_lib/settings/daemon_section.hpp"

#include "record_io.hpp"
#include "section_io.hpp"

namespace vemto_lib::settings {

namespace {

using S = DaemonSection;

// Each entry's member type picks the read_value and write_value overloads used for that key.
constexpr std::tuple daemon_settings{
    Setting{"pause_group_on_failure", &S::pause_group_on_failure},
    Setting{"pause_all_on_failure", &S::pause_all_on_failure},
    Setting{"compress_state_file", &S::compress_state_file},
    Setting{"callback", &S::callback},
    Setting{"env_vars", &S::env_vars},
    Setting{"callback_log_lines", &S::callback_log_lines},
    Setting{"shell_command", &S::shell_command},
};

}  // namespace

std::expected<DaemonSection, yaml::Error> read_daemon_section(const yaml::Node& value) {
    return read_settings(value, daemon_settings);
}

void write_daemon_section(yaml::Writer& writer, const DaemonSection& section) {
    write_settings(writer, section, daemon_settings);
}

}  // namespace vemto_lib::settings
