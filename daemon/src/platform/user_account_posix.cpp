/*
 * Looks up a user in the password database with the reentrant call, growing its buffer until the
 * entry fits, then gathers every group the user belongs to. A separate check reads the calling
 * thread's own capability sets and reports EPERM unless CAP_SETUID and CAP_SETGID are both
 * effective.
 */
#include <fmt/format.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/user_account.hpp"

namespace vemto::daemon::platform {
namespace {

std::vector<gid_t> groups_of(const char* name, gid_t primary) {
    std::vector<gid_t> groups(32);
    int count = static_cast<int>(groups.size());
    // getgrouplist fails while the array is too small and writes back the real count; the loop
    // grows to that count plus one and retries, so a user in 40 groups costs one retry from 32 and
    // ends with 40 entries.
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
    // Zero or -1 from sysconf means no suggestion, so the search starts at 16384 bytes.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int result = 0;
    // ERANGE means the entry did not fit, and doubling retries it: a 1024-byte start reaches 4096
    // after two tries.
    while ((result = ::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(),
                                  &found)) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (result != 0) {
        return std::unexpected(
            fmt::format("reading the password database for user id {}: {}", uid,
                        std::strerror(result)));
    }
    // A zero result with no entry means the id is unknown, which is not a read failure.
    if (found == nullptr) {
        return std::unexpected(fmt::format("no user has the id {}", uid));
    }
    return UserAccount{
        UserIdentity{entry.pw_uid, entry.pw_gid, groups_of(entry.pw_name, entry.pw_gid)},
        entry.pw_name, entry.pw_dir, entry.pw_shell};
}

// The kernel checks capabilities, not the user id: root without them is refused as well.
std::expected<void, std::error_code> may_change_user() {
    // Version 3 takes two 32-bit data words per set; pid 0 asks about the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, sets) != 0) {
        return std::unexpected(std::error_code(errno, std::system_category()));
    }
    const auto effective = [&sets](int capability) {
        return (sets[CAP_TO_INDEX(capability)].effective & CAP_TO_MASK(capability)) != 0;
    };
    if (!effective(CAP_SETUID) || !effective(CAP_SETGID)) {
        return std::unexpected(std::error_code(EPERM, std::system_category()));
    }
    return {};
}

}  // namespace vemto::daemon::platform
