#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <vector>

#include "platform/user_account.hpp"

namespace vemto::daemon::platform {
namespace {

std::vector<gid_t> groups_of(const char* name, gid_t primary) {
    std::vector<gid_t> groups(32);
    int count = static_cast<int>(groups.size());
    while (::getgrouplist(name, primary, groups.data(), &count) < 0) {
        // `count` now says how many there are.
        groups.resize(static_cast<std::size_t>(count) + 1);
        count = static_cast<int>(groups.size());
    }
    groups.resize(static_cast<std::size_t>(count));
    return groups;
}

}  // namespace

std::expected<UserAccount, std::string> find_user_account(std::uint32_t uid) {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int result = 0;
    while ((result = ::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(),
                                  &found)) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (result != 0) {
        return std::unexpected(
            fmt::format("reading the password database for user id {}: {}", uid,
                        std::strerror(result)));
    }
    if (found == nullptr) {
        return std::unexpected(fmt::format("no user has the id {}", uid));
    }
    return UserAccount{
        UserIdentity{entry.pw_uid, entry.pw_gid, groups_of(entry.pw_name, entry.pw_gid)},
        entry.pw_name, entry.pw_dir, entry.pw_shell};
}

}  // namespace vemto::daemon::platform
