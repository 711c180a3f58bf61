#include "vemto_lib/settings/paths.hpp"

#include <string>

#include "vemto_lib/platform/known_folders.hpp"

namespace vemto_lib::settings {

namespace {

using platform::KnownFolder;
using std::filesystem::path;

constexpr const char* product_directory = "vemto";

path configured_or(const std::optional<path>& configured, path (*fallback)(const SharedSection&),
                   const SharedSection& shared) {
    return configured ? expand_tilde(*configured) : fallback(shared);
}

path certs_directory(const SharedSection& shared) {
    return vemto_directory_path(shared) / "certs";
}

}  // namespace

path expand_tilde(const path& configured) {
    const std::string& text = configured.native();
    if (text != "~" && !text.starts_with("~/")) {
        return configured;
    }
    auto home = platform::known_folder_path(KnownFolder::Profile);
    if (!home) {
        return configured;
    }
    return path{home->native() + text.substr(1)};
}

path vemto_directory_path(const SharedSection& shared) {
    if (shared.vemto_directory) {
        return expand_tilde(*shared.vemto_directory);
    }
    auto local = platform::known_folder_path(KnownFolder::LocalAppData);
    return local ? *local / product_directory : path{"./vemto"};
}

path alias_file_path(const SharedSection& shared) {
    if (shared.alias_file) {
        return expand_tilde(*shared.alias_file);
    }
    auto roaming = platform::known_folder_path(KnownFolder::RoamingAppData);
    return roaming ? *roaming / product_directory / "vemto_aliases.yml" : path{"vemto_aliases.yml"};
}

path daemon_key_path(const SharedSection& shared) {
    return configured_or(
        shared.daemon_key, [](const SharedSection& s) { return certs_directory(s) / "daemon.key"; },
        shared);
}

path daemon_cert_path(const SharedSection& shared) {
    return configured_or(
        shared.daemon_cert,
        [](const SharedSection& s) { return certs_directory(s) / "daemon.cert"; }, shared);
}

path shared_secret_file_path(const SharedSection& shared) {
    return configured_or(
        shared.shared_secret_path,
        [](const SharedSection& s) { return vemto_directory_path(s) / "shared_secret"; }, shared);
}

path pid_file_path(const SharedSection& shared) {
    if (shared.pid_path) {
        return expand_tilde(*shared.pid_path);
    }
    return configured_or(shared.runtime_directory, vemto_directory_path, shared) / "vemto.pid";
}

}  // namespace vemto_lib::settings
