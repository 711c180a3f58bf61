#include <dirent.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/process_tree.hpp"
#include "vemto_lib/logging/logger.hpp"

namespace vemto::daemon::platform {

namespace {

vemto_lib::logging::Logger logger() {
    return vemto_lib::logging::logger_for("vemto::process_helper::platform");
}

struct ProcessEntry {
    int pid = 0;
    int parent = 0;
    int group = 0;
};

// Reads "pid (comm) state ppid pgrp ..."; the command name may itself hold blanks and
// parentheses, so the fields are counted from its last closing parenthesis.
bool read_entry(int pid, ProcessEntry& entry) {
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat_file, line)) {
        return false;
    }
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos) {
        return false;
    }
    char state = 0;
    entry.pid = pid;
    return std::sscanf(line.c_str() + name_end + 1, " %c %d %d", &state, &entry.parent,
                       &entry.group) == 3;
}

std::vector<ProcessEntry> all_processes() {
    std::vector<ProcessEntry> entries;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc) {
        logger()->error("Failed to list processes: {}", std::strerror(errno));
        return entries;
    }
    while (const dirent* item = ::readdir(proc.get())) {
        int pid = 0;
        const char* end = item->d_name + std::strlen(item->d_name);
        if (auto [ptr, error] = std::from_chars(item->d_name, end, pid);
            error != std::errc{} || ptr != end) {
            continue;
        }
        ProcessEntry entry;
        if (read_entry(pid, entry)) {
            entries.push_back(entry);
        }
    }
    return entries;
}

// `send` is kill or killpg: what is addressed may have gone meanwhile, which is no failure.
std::size_t send_to_each(const std::vector<int>& ids, int signal_number, int (*send)(pid_t, int),
                         std::string_view what) {
    std::size_t reached = 0;
    for (const int id : ids) {
        if (send(id, signal_number) == 0) {
            ++reached;
        } else if (errno != ESRCH) {
            logger()->warn("Failed to send signal {} to {} {}: {}", signal_number, what, id,
                           std::strerror(errno));
        }
    }
    return reached;
}

}  // namespace

std::vector<int> process_tree(int leader, TreeMembers members) {
    const auto entries = all_processes();
    std::unordered_map<int, int> group_of;
    std::unordered_multimap<int, int> children;
    std::unordered_multimap<int, int> group_members;
    for (const auto& entry : entries) {
        group_of.emplace(entry.pid, entry.group);
        children.emplace(entry.parent, entry.pid);
        group_members.emplace(entry.group, entry.pid);
    }
    std::vector<int> found;
    std::unordered_set<int> seen;
    std::unordered_set<int> groups_taken;
    // Depth first from the leader; the seen set guards against meeting a process twice when
    // ids are reused while the walk runs.
    std::vector<int> stack;
    const auto take_group = [&](int group) {
        if (!groups_taken.insert(group).second) {
            return;
        }
        auto [first, last] = group_members.equal_range(group);
        for (auto member = first; member != last; ++member) {
            stack.push_back(member->second);
        }
    };
    take_group(leader);
    if (group_of.contains(leader)) {
        stack.push_back(leader);
    }
    while (!stack.empty()) {
        const int pid = stack.back();
        stack.pop_back();
        if (!seen.insert(pid).second) {
            continue;
        }
        found.push_back(pid);
        auto [first, last] = children.equal_range(pid);
        for (auto child = first; child != last; ++child) {
            stack.push_back(child->second);
        }
        take_group(group_of[pid]);
    }
    if (members == TreeMembers::outside_leader_group) {
        std::erase_if(found, [&](int pid) { return group_of[pid] == leader; });
    }
    // The leader was visited first, so it ends up last.
    std::ranges::reverse(found);
    return found;
}

// The leader's group is stopped at once, as a terminal stops its foreground job, before any
// walk: a member that left the group after the last walk would otherwise escape. Then the walk
// for the processes that left the group is repeated until it finds none that was not stopped
// yet: those processes run while a walk reads /proc and may start children meanwhile. The loop
// ends because a stopped process starts nothing new, and it leaves nothing running because:
// - a process with a signal pending does not begin a fork (the call is restarted after the stop);
// - a signal sent to a process group while one of its members is in the middle of a fork is
//   given to the new child too, whereas one sent to the process alone is not, and that child may
//   show up in /proc only after the next walk has read it: so each process found is stopped
//   through its group as well;
// - a child whose fork has completed is listed in /proc, and its parent or its group leads the
//   next walk to it.
// A process that was re-parented to init in a group of its own before the walk (a double fork
// with a new session) has no link left to the task and stays out of reach.
std::expected<StoppedTree, std::error_code> stop_process_tree(int leader) {
    if (::killpg(leader, SIGSTOP) != 0 && errno != ESRCH) {
        return std::unexpected(std::error_code(errno, std::system_category()));
    }
    StoppedTree stopped;
    std::unordered_set<int> signalled;
    for (;;) {
        std::vector<int> fresh;
        for (const int pid : process_tree(leader, TreeMembers::outside_leader_group)) {
            if (signalled.insert(pid).second) {
                fresh.push_back(pid);
            }
        }
        if (fresh.empty()) {
            return stopped;
        }
        // Deciding by what was signalled, not by the state /proc shows: a process sent the stop
        // a moment ago may not show it yet.
        const auto first_new_group = stopped.groups.size();
        for (const int pid : fresh) {
            const int group = ::getpgid(pid);
            if (group > 0 && std::ranges::find(stopped.groups, group) == stopped.groups.end()) {
                stopped.groups.push_back(group);
            }
        }
        signal_groups({stopped.groups.begin() + first_new_group, stopped.groups.end()}, SIGSTOP);
        // Also one by one: a process that changed its group since it was read is still reached.
        const std::size_t reached = signal_processes(fresh, SIGSTOP);
        stopped.processes.insert(stopped.processes.end(), fresh.begin(), fresh.end());
        // A round that stops none of what it found ends the loop as well: what refuses the stop
        // (a set-user-id program of another user) may go on starting processes that refuse it
        // too, and what has gone meanwhile leaves its children to init.
        if (reached == 0) {
            return stopped;
        }
    }
}

std::size_t signal_processes(const std::vector<int>& pids, int signal_number) {
    return send_to_each(pids, signal_number, ::kill, "process");
}

std::size_t signal_groups(const std::vector<int>& groups, int signal_number) {
    return send_to_each(groups, signal_number, ::killpg, "process group");
}

}  // namespace vemto::daemon::platform
