#pragma once

// Helpers for tests that run real processes.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vemto::test {

// Polls until the condition holds; false when it still fails after the time limit. Only a guard
// against hanging: tests never assert on how long something took.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(60));

// The state letter of /proc/<pid>/stat ('R', 'S', 'T', 'Z', ...), or 0 when the process is gone.
char process_state(int pid);

// Gone, or a zombie waiting for a parent that is not the test.
bool process_ended(int pid);

// A process told by its pid and its start time: once it has ended its pid may be given to
// another process, which is then not taken for it.
struct ProcessRef {
    int pid = 0;
    // Clock ticks after boot; 0 when the process was gone already.
    unsigned long long start_time = 0;
};
ProcessRef process_ref(int pid);
std::vector<ProcessRef> process_refs(const std::vector<int>& pids);
// Gone, a zombie, or its pid taken by another process.
bool has_ended(const ProcessRef& process);

// One line of the system's process table.
struct ProcessEntry {
    int pid = 0;
    char state = 0;
    int parent = 0;
    int group = 0;
    int session = 0;
};

// Every process of the system as it is now, zombies included.
std::vector<ProcessEntry> all_processes();

// The processes whose process group is `group`, zombies included.
std::vector<int> group_members(int group);

// Whether the signal is pending for the process, for its own thread or the whole process.
bool signal_pending(int pid, int signal_number);

// Whether the process is stopped, has ended or is exiting (which drops a stop sent to it), or has
// a stop signal pending that it cannot escape: a process that was sent the stop is held by it even
// while it still finishes a system call. Holds at once after a stop was sent, without waiting.
bool process_is_held(int pid);

// Whether every process of the group is held.
bool group_is_held(int group);

// Ids listed one a line in a file that a task wrote.
std::vector<int> read_pids(const std::filesystem::path& path);

// What `systemd-analyze verify` says of a unit file: its exit code and everything it printed.
// Nothing when the tool is not installed.
struct UnitVerdict {
    int exit_code;
    std::string output;
};
std::optional<UnitVerdict> verify_unit_file(const std::filesystem::path& unit);

}  // namespace vemto::test
