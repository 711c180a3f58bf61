/*
 * Reads and writes the shared section through read_settings and write_settings, driven by the
 * shared_settings table. The table's order is the order in which keys are written, and each key's
 * position is the index read_record reports.
 */
#include "vemto_lib/settings/shared_section.hpp"

#include "record_io.hpp"
#include "section_io.hpp"

namespace vemto_lib::settings {

namespace {

using S = SharedSection;

// The six path settings that the path resolvers fall back from are optional, so a null value
// leaves them absent and the default location applies.
constexpr std::tuple shared_settings{
    Setting{"vemto_directory", &S::vemto_directory},
    Setting{"runtime_directory", &S::runtime_directory},
    Setting{"alias_file", &S::alias_file},
    Setting{"host", &S::host},
    Setting{"port", &S::port},
    Setting{"pid_path", &S::pid_path},
    Setting{"daemon_cert", &S::daemon_cert},
    Setting{"daemon_key", &S::daemon_key},
    Setting{"shared_secret_path", &S::shared_secret_path},
};

}  // namespace

std::expected<SharedSection, yaml::Error> read_shared_section(const yaml::Node& value) {
    return read_settings(value, shared_settings);
}

void write_shared_section(yaml::Writer& writer, const SharedSection& section) {
    write_settings(writer, section, shared_settings);
}

}  // namespace vemto_lib::settings
