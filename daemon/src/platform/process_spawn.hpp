#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace vemto::daemon::platform {

// Who a child runs as when it is not the daemon's own user.
struct UserIdentity {
    uid_t uid;
    gid_t gid;
    // Its supplementary groups.
    std::vector<gid_t> groups;
};

struct SpawnRequest {
    // Looked up on the daemon's own PATH when it holds no slash, whatever `environment` says.
    std::string program;
    std::vector<std::string> arguments;
    // The child's whole environment, as "NAME=value" entries.
    std::vector<std::string> environment;
    // The daemon's own when absent.
    std::optional<std::filesystem::path> working_directory;
    // Descriptors the child gets as its standard handles; -1 keeps the daemon's own.
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    // Start the child as the leader of a new session (and so of a new process group) that is
    // killed when the daemon dies.
    bool own_session = false;
    // With `own_session`: the session lives on after the daemon ends.
    bool outlives_daemon = false;
    // Drops to this user (groups, group, then user id, each checked) before the program starts.
    std::optional<UserIdentity> identity;
};

// Starts a process and returns its id once it runs the program. Failures up to and including
// the exec (program not found, working directory missing, ...) come back as the OS error.
// The child inherits none of the daemon's descriptors besides its three standard handles, and
// starts with default signal dispositions and an empty signal mask.
std::expected<int, std::error_code> spawn_process(const SpawnRequest& request);

enum class Reap { if_ended, waiting };

// The child's raw wait status once it has ended and is reaped; nothing while it runs when asked
// `if_ended`. An interrupted wait is retried.
std::expected<std::optional<int>, std::error_code> reap_child(int pid, Reap how);

// Reaps the child when it has ended; false while it runs.
bool child_has_ended(int pid);

// Whether some child of the daemon has ended and waits to be reaped; its status stays for whoever
// reaps it. One system call, whatever the number of children.
bool any_child_has_ended();

// The exit code a reaped wait status stands for: the process's own, or 128 + the number of the
// signal that ended it.
int exit_code_of(int wait_status);

// The daemon's own environment as "NAME=value" entries.
std::vector<std::string> current_environment();

}  // namespace vemto::daemon::platform
