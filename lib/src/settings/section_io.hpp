#pragma once

#include <expected>

#include "vemto_lib/settings/client_section.hpp"
#include "vemto_lib/settings/daemon_section.hpp"
#include "vemto_lib/settings/shared_section.hpp"
#include "vemto_lib/yaml/error.hpp"
#include "vemto_lib/yaml/node.hpp"
#include "vemto_lib/yaml/writer.hpp"

// Reading and writing of the three sections, shared by the configuration root and its profiles.
// A reader takes the value of the section's key: null gives the defaults, anything else must be a
// mapping. A writer writes the section's mapping with every key; the caller writes the key first.
namespace vemto_lib::settings {

std::expected<ClientSection, yaml::Error> read_client_section(const yaml::Node& value);
std::expected<DaemonSection, yaml::Error> read_daemon_section(const yaml::Node& value);
std::expected<SharedSection, yaml::Error> read_shared_section(const yaml::Node& value);

void write_client_section(yaml::Writer& writer, const ClientSection& section);
void write_daemon_section(yaml::Writer& writer, const DaemonSection& section);
void write_shared_section(yaml::Writer& writer, const SharedSection& section);

}  // namespace vemto_lib::settings
