/*
 * Test helpers that watch processes through Linux /proc. stat_fields cuts a stat line after the
 * command name, and the public checks build on it: state, ended, held, and a ProcessRef of pid
 * plus start time, so that a reused pid is not taken for the old process. all_processes lists
 * every process with its group for the group checks. eventually polls any condition until a limit,
 * and verify_unit_file runs systemd-analyze verify and captures its output.
 */
#include "support/process_fixtures.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_dir.hpp"

namespace vemto::test {

// Checks first, then every 5 ms. It returns false only when the condition still fails after the
// deadline has passed, so a zero limit still checks once.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

namespace {

// Field 22, the start time, is the 20th from the state on.
constexpr std::size_t start_time_field = 22 - 3;

// The first `count` fields of /proc/<pid>/stat after the command name, from the state on (field
// 3); empty when the process is gone. The name in parentheses may itself hold blanks and
// parentheses.
std::vector<std::string> stat_fields(const std::string& line,
                                     std::size_t count = start_time_field + 1) {
    // The last ')' ends the name, since the name itself may hold ')'.
    const auto name_end = line.rfind(')');
    std::vector<std::string> fields;
    if (name_end == std::string::npos) {
        return fields;
    }
    std::istringstream rest(line.substr(name_end + 1));
    // Stops after count fields; the default of 20 reaches the start time at index 19.
    for (std::string field; fields.size() < count && rest >> field;) {
        fields.push_back(field);
    }
    return fields;
}

std::vector<std::string> stat_fields(int pid) {
    return stat_fields(vemto_test::read_file("/proc/" + std::to_string(pid) + "/stat"));
}

bool ended_fields(const std::vector<std::string>& fields) {
    // No fields means no ')' was found in the stat text; Z is a zombie and X a dead process.
    return fields.empty() || fields[0][0] == 'Z' || fields[0][0] == 'X';
}

// Field 9, the kernel's flags, is the 7th from the state on; PF_EXITING marks a process that is
// ending: it still shows running while it exits, and a stop sent to it is dropped.
constexpr std::size_t flags_field = 9 - 3;
constexpr unsigned long exiting_flag = 0x4;

bool exiting(int pid) {
    const auto fields = stat_fields(pid);
    return fields.size() > flags_field && (std::stoul(fields[flags_field]) & exiting_flag) != 0;
}

}  // namespace

char process_state(int pid) {
    const auto fields = stat_fields(pid);
    return fields.empty() ? 0 : fields[0][0];
}

bool process_ended(int pid) {
    return ended_fields(stat_fields(pid));
}

ProcessRef process_ref(int pid) {
    const auto fields = stat_fields(pid);
    return {pid, fields.size() > start_time_field ? std::stoull(fields[start_time_field]) : 0};
}

std::vector<ProcessRef> process_refs(const std::vector<int>& pids) {
    std::vector<ProcessRef> refs;
    for (const int pid : pids) {
        refs.push_back(process_ref(pid));
    }
    return refs;
}

bool has_ended(const ProcessRef& process) {
    const auto fields = stat_fields(process.pid);
    // Ended when the stat is unreadable or too short, when the pid now carries another start time
    // because a new process reused it, or when the process is a zombie or dead.
    return fields.size() <= start_time_field ||
           std::stoull(fields[start_time_field]) != process.start_time || ended_fields(fields);
}

std::vector<ProcessEntry> all_processes() {
    std::vector<ProcessEntry> entries;
    for (const auto& item : std::filesystem::directory_iterator("/proc")) {
        const std::string name = item.path().filename();
        // Only the numeric entries of /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // Four fields: state, parent pid, process group and session. A process that ends between
        // listing and reading yields fewer fields and is skipped.
        const auto fields = stat_fields(vemto_test::read_file(item.path() / "stat"), 4);
        if (fields.size() >= 4) {
            entries.push_back({std::stoi(name), fields[0][0], std::stoi(fields[1]),
                               std::stoi(fields[2]), std::stoi(fields[3])});
        }
    }
    return entries;
}

std::vector<int> group_members(int group) {
    std::vector<int> members;
    for (const auto& entry : all_processes()) {
        if (entry.group == group) {
            members.push_back(entry.pid);
        }
    }
    return members;
}

bool signal_pending(int pid, int signal_number) {
    std::istringstream status(vemto_test::read_file("/proc/" + std::to_string(pid) + "/status"));
    std::uint64_t pending = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
            // The thread-level and process-wide pending masks, both hexadecimal, are combined.
            pending |= std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
        }
    }
    // Signal n is bit n - 1 of the mask.
    return (pending & (std::uint64_t{1} << (signal_number - 1))) != 0;
}

bool process_is_held(int pid) {
    // The pending stop is read first: it is taken and the process stopped in one step, so a
    // process without it is either stopped already or was never sent it.
    if (signal_pending(pid, SIGSTOP)) {
        return true;
    }
    const char state = process_state(pid);
    // Held also covers a process that is stopped, ended or still exiting.
    return state == 'T' || process_ended(pid) || exiting(pid);
}

bool group_is_held(int group) {
    // A group with no members counts as held.
    return std::ranges::all_of(group_members(group), process_is_held);
}

std::vector<int> read_pids(const std::filesystem::path& path) {
    std::vector<int> pids;
    std::istringstream lines(vemto_test::read_file(path));
    int pid = 0;
    // Reads whitespace-separated numbers, stopping at the first thing that is not one.
    while (lines >> pid) {
        pids.push_back(pid);
    }
    return pids;
}

namespace {

std::optional<std::filesystem::path> find_on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    // Falls back to /usr/bin and /bin when PATH is unset.
    std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string directory; std::getline(directories, directory, ':');) {
        const auto candidate = std::filesystem::path(directory) / program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<UnitVerdict> verify_unit_file(const std::filesystem::path& unit) {
    const auto tool = find_on_path("systemd-analyze");
    if (!tool) {
        // Returns nullopt when the tool is missing, so a test can skip instead of failing.
        return std::nullopt;
    }
    int output[2];
    // O_CLOEXEC closes both pipe ends at exec, while the dup2 copies made for stdout and stderr
    // stay open in the program.
    if (::pipe2(output, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    const pid_t pid = ::fork();
    // The child sends both output streams into the pipe and exits with 127 if exec fails.
    if (pid == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(output[1], STDERR_FILENO);
        ::execl(tool->c_str(), "systemd-analyze", "verify", unit.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(output[1]);
    // exit_code stays -1 unless the tool exited normally.
    UnitVerdict verdict{-1, {}};
    char buffer[4096];
    // Reads until end of file, which comes once every holder of the write end has closed it; the
    // parent's copy was closed just above.
    for (ssize_t got; (got = ::read(output[0], buffer, sizeof buffer)) > 0;) {
        verdict.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(output[0]);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        verdict.exit_code = WEXITSTATUS(status);
    }
    return verdict;
}

}  // namespace vemto::test
