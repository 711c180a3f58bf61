/*
 * Resolves file system locations from the shared section. Each path is either the configured value
 * with a leading tilde expanded, or a default built from platform known folders or from another
 * resolved path. The defaults for the certificate, the key, the secret and the pid directory all
 * build on vemto_directory_path, so a configured vemto directory moves them as well.
 */
#include "vemto_lib/settings/paths.hpp"

#include <string>

#include "vemto_lib/platform/known_folders.hpp"

namespace vemto_lib::settings {

namespace {

using platform::KnownFolder;
using std::filesystem::path;

constexpr const char* product_directory = "vemto";

// Only configured values pass through expand_tilde; the default produced by the fallback is
// returned as built.
path configured_or(const std::optional<path>& configured, const SharedSection& shared,
                   path (*fallback)(const SharedSection&)) {
    return configured ? expand_tilde(*configured) : fallback(shared);
}

// If LocalAppData cannot be resolved, the relative "./vemto" is used, which depends on the working
// directory.
path default_vemto_directory(const SharedSection&) {
    auto local = platform::known_folder_path(KnownFolder::LocalAppData);
    return local ? *local / product_directory : path{"./vemto"};
}

// Without RoamingAppData, the bare file name is resolved relative to the working directory.
path default_alias_file(const SharedSection&) {
    auto roaming = platform::known_folder_path(KnownFolder::RoamingAppData);
    return roaming ? *roaming / product_directory / "vemto_aliases.yml" : path{"vemto_aliases.yml"};
}

path default_daemon_key(const SharedSection& shared) {
    return vemto_directory_path(shared) / "certs" / "daemon.key";
}

path default_daemon_cert(const SharedSection& shared) {
    return vemto_directory_path(shared) / "certs" / "daemon.cert";
}

path default_shared_secret(const SharedSection& shared) {
    return vemto_directory_path(shared) / "shared_secret";
}

// The runtime directory is used if set, otherwise the vemto directory. For example,
// runtime_directory "~/run" with home "/home/u" gives the default pid file
// "/home/u/run/vemto.pid".
path pid_directory(const SharedSection& shared) {
    return configured_or(shared.runtime_directory, shared, vemto_directory_path);
}

path default_pid_file(const SharedSection& shared) {
    return pid_directory(shared) / "vemto.pid";
}

}  // namespace

path expand_tilde(const path& configured) {
    const std::string& text = configured.native();
    // Only "~" alone or a "~/" prefix expands; "~user/x" and "a/~" are returned unchanged.
    if (text != "~" && !text.starts_with("~/")) {
        return configured;
    }
    auto home = platform::known_folder_path(KnownFolder::Profile);
    // With no home folder known, the path is returned with its tilde intact.
    if (!home) {
        return configured;
    }
    // substr(1) keeps the slash: home "/home/u" with "~/x" gives "/home/u/x", and "~" alone gives
    // the home folder itself.
    return path{home->native() + text.substr(1)};
}

path vemto_directory_path(const SharedSection& shared) {
    return configured_or(shared.vemto_directory, shared, default_vemto_directory);
}

path alias_file_path(const SharedSection& shared) {
    return configured_or(shared.alias_file, shared, default_alias_file);
}

path daemon_key_path(const SharedSection& shared) {
    return configured_or(shared.daemon_key, shared, default_daemon_key);
}

path daemon_cert_path(const SharedSection& shared) {
    return configured_or(shared.daemon_cert, shared, default_daemon_cert);
}

path shared_secret_file_path(const SharedSection& shared) {
    return configured_or(shared.shared_secret_path, shared, default_shared_secret);
}

path pid_file_path(const SharedSection& shared) {
    return configured_or(shared.pid_path, shared, default_pid_file);
}

}  // namespace vemto_lib::settings
