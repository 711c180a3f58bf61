#include <dirent.h>
#include <signal.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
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

}  // namespace

std::vector<int> process_tree(int leader, TreeMembers members) {
    const auto entries = all_processes();
    std::unordered_map<int, int> group_of;
    for (const auto& entry : entries) {
        group_of.emplace(entry.pid, entry.group);
    }
    std::unordered_multimap<int, int> children;
    for (const auto& entry : entries) {
        children.emplace(entry.parent, entry.pid);
    }
    std::vector<int> found;
    std::unordered_set<int> seen;
    // Depth first from the leader; the seen set guards against meeting a process twice when
    // ids are reused while the walk runs.
    std::vector<int> stack;
    for (const auto& entry : entries) {
        if (entry.group == leader && entry.pid != leader) {
            stack.push_back(entry.pid);
        }
    }
    if (std::ranges::any_of(entries,
                            [leader](const ProcessEntry& entry) { return entry.pid == leader; })) {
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
    }
    if (members == TreeMembers::outside_leader_group) {
        std::erase_if(found, [&](int pid) { return group_of[pid] == leader; });
    }
    // The leader was visited first, so it ends up last.
    std::ranges::reverse(found);
    return found;
}

void signal_processes(const std::vector<int>& pids, int signal_number) {
    for (const int pid : pids) {
        if (::kill(pid, signal_number) != 0 && errno != ESRCH) {
            logger()->warn("Failed to send signal {} to process {}: {}", signal_number, pid,
                           std::strerror(errno));
        }
    }
}

}  // namespace vemto::daemon::platform
