#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vemto_lib::settings {

// Settings that the daemon and its client both read: where the daemon keeps its files and where
// it listens. An absent path means its default location (see paths.hpp, which also expands a
// leading tilde); nothing here checks that a path exists.
struct SharedSection {
    // Base directory of all the daemon's files.
    std::optional<std::filesystem::path> vemto_directory;
    // Directory of the pid file when `pid_path` is absent.
    std::optional<std::filesystem::path> runtime_directory;
    // The aliases file.
    std::optional<std::filesystem::path> alias_file;
    // Host and port are texts: the listener joins them as "{host}:{port}" and resolves that, so a
    // bad port shows only when the daemon starts listening.
    std::string host = "127.0.0.1";
    std::string port = "6924";
    std::optional<std::filesystem::path> pid_path;
    std::optional<std::filesystem::path> daemon_cert;
    std::optional<std::filesystem::path> daemon_key;
    std::optional<std::filesystem::path> shared_secret_path;

    friend bool operator==(const SharedSection&, const SharedSection&) = default;
};

}  // namespace vemto_lib::settings
