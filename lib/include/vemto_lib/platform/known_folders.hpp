#pragma once

#include <filesystem>
#include <optional>

namespace vemto_lib::platform {

// The user's folders that default locations are built on. This is the one place that asks the
// environment for them.
enum class KnownFolder {
    // Data that stays on this machine: $XDG_DATA_HOME, else ~/.local/share.
    LocalAppData,
    // Settings that follow the user: $XDG_CONFIG_HOME, else ~/.config.
    RoamingAppData,
    // The user's home: $HOME, else the password database's entry of the current user.
    Profile,
};

// The folder's path, or none when it cannot be resolved. Empty and relative XDG values are
// ignored, as the XDG base directory rules ask.
std::optional<std::filesystem::path> known_folder_path(KnownFolder folder);

}  // namespace vemto_lib::platform
