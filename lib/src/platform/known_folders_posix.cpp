/*
 * Resolves the user's home, data and config folders on POSIX systems. Home comes from a non-empty
 * HOME, else from the password database entry of the effective user. The data and config folders
 * take an absolute XDG variable, else a fixed folder under that home. Every lookup yields nullopt
 * when no home can be found.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "vemto_lib/platform/known_folders.hpp"

namespace vemto_lib::platform {

namespace {

std::optional<std::string> non_empty_variable(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and one set to the empty string are both treated as absent.
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string{value};
}

std::optional<std::filesystem::path> password_database_home() {
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system gives no limit, so a fixed 16384-byte buffer is used
    // then.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path{found->pw_dir};
}

std::optional<std::filesystem::path> profile() {
    if (auto home = non_empty_variable("HOME")) {
        return std::filesystem::path{*home};
    }
    return password_database_home();
}

std::optional<std::filesystem::path> xdg_folder(const char* variable,
                                                const std::filesystem::path& under_home) {
    if (auto value = non_empty_variable(variable)) {
        std::filesystem::path path{*value};
        // A relative value is ignored, and the lookup falls through to the default folder under
        // home.
        if (path.is_absolute()) {
            return path;
        }
    }
    auto home = profile();
    if (!home) {
        return std::nullopt;
    }
    return *home / under_home;
}

}  // namespace

std::optional<std::filesystem::path> known_folder_path(KnownFolder folder) {
    switch (folder) {
        case KnownFolder::LocalAppData:
            return xdg_folder("XDG_DATA_HOME", std::filesystem::path{".local"} / "share");
        case KnownFolder::RoamingAppData:
            return xdg_folder("XDG_CONFIG_HOME", ".config");
        case KnownFolder::Profile:
            return profile();
    }
    return std::nullopt;
}

}  // namespace vemto_lib::platform
