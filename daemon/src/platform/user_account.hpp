#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <system_error>

#include "platform/process_spawn.hpp"

namespace vemto::daemon::platform {

// A user as the password and group databases know it.
struct UserAccount {
    UserIdentity identity;
    std::string name;
    std::string home;
    std::string shell;
};

// The account of `uid`, with every group it belongs to; the error text says what failed.
std::expected<UserAccount, std::string> find_user_account(std::uint32_t uid);

// Whether this process may take on another user's identity and groups, as starting a process as
// that user needs: "operation not permitted" when the kernel would refuse it.
std::expected<void, std::error_code> may_change_user();

}  // namespace vemto::daemon::platform
