#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "vemto_lib/error/library_error.hpp"
#include "vemto_lib/settings/configuration.hpp"

// Finding, reading and writing the configuration file "vemto.yml".
namespace vemto_lib::settings {

struct ConfigFileRead {
    Configuration configuration;
    // False when no file was found and `configuration` holds the defaults.
    bool config_found = false;
};

// Where "vemto.yml" is searched: (roaming application data)/vemto, then the working directory
// "."; only "." when the known folder cannot be resolved.
std::vector<std::filesystem::path> config_search_directories();

// Reads the file named on the command line, else the one named by VEMTO_CONFIG_PATH (ignored when
// not valid UTF-8), else the first regular file "vemto.yml" of the search directories. A named
// file must exist; when the search finds none the defaults are returned with `config_found`
// false. A file that exists but does not read is an error (ConfigDeserialization), never a reason
// to use the defaults. Logs the search at INFO under "vemto_lib::settings".
Result<ConfigFileRead> read_config_file(const std::optional<std::filesystem::path>& config_path);

// Writes the whole configuration to the command-line path, else the VEMTO_CONFIG_PATH path, else
// (roaming application data)/vemto/vemto.yml, creating the missing directories above it.
Result<void> save_config_file(const Configuration& configuration,
                              const std::optional<std::filesystem::path>& config_path);

}  // namespace vemto_lib::settings
