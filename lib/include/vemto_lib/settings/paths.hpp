#pragma once

#include <filesystem>

#include "vemto_lib/settings/shared_section.hpp"

// Where the daemon's files are. Each getter gives the configured path when its key is present,
// with a leading tilde expanded, and otherwise a default under a known folder or the vemto
// directory. They only compute: nothing is created, opened or checked, nothing is cached, and none
// fails. A known folder that cannot be resolved gives a path relative to the working directory.
namespace vemto_lib::settings {

// "~" alone or a leading "~/" stands for the user's home; the rest of the text follows it
// unchanged. Any other path, or every path when the home cannot be resolved, stays as it is.
std::filesystem::path expand_tilde(const std::filesystem::path& path);

// `vemto_directory`, else (local application data)/vemto, else "./vemto". Holds the state file,
// and the "log", "certs" and "task_logs" directories that start-up creates.
std::filesystem::path vemto_directory_path(const SharedSection& shared);

// `alias_file`, else (roaming application data)/vemto/vemto_aliases.yml, else
// "vemto_aliases.yml".
std::filesystem::path alias_file_path(const SharedSection& shared);

// `daemon_key`, else (vemto directory)/certs/daemon.key.
std::filesystem::path daemon_key_path(const SharedSection& shared);

// `daemon_cert`, else (vemto directory)/certs/daemon.cert.
std::filesystem::path daemon_cert_path(const SharedSection& shared);

// `shared_secret_path`, else (vemto directory)/shared_secret.
std::filesystem::path shared_secret_file_path(const SharedSection& shared);

// `pid_path`, else (`runtime_directory`, else the vemto directory)/vemto.pid.
std::filesystem::path pid_file_path(const SharedSection& shared);

}  // namespace vemto_lib::settings
