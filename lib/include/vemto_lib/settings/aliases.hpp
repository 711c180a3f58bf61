#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>

#include "vemto_lib/error/library_error.hpp"
#include "vemto_lib/settings/configuration.hpp"

// Aliases for the first word of a task's command, read from a YAML mapping of alias to
// replacement. The file is read anew on every call, so edits apply to the next task.
namespace vemto_lib::settings {

using AliasMap = std::unordered_map<std::string, std::string>;

// The aliases of the file at `path`; a missing file gives none.
vemto_lib::Result<AliasMap> read_aliases(const std::filesystem::path& path);

// `command` with its first word replaced once by that word's alias, if it has one. A file that
// cannot be read leaves the command unchanged, so an alias problem never stops a request.
std::string insert_alias(const std::filesystem::path& alias_file, std::string command);

// The same, with the aliases file that the configuration's shared section names.
vemto_lib::Result<AliasMap> read_aliases(const vemto_lib::settings::Configuration& configuration);
std::string insert_alias(const vemto_lib::settings::Configuration& configuration,
                         std::string command);

}  // namespace vemto_lib::settings
