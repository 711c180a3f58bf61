#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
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

// Skips blanks, then reads one decimal number; false when there is none.
bool read_number(const char*& at, const char* end, int& value) {
    while (at < end && *at == ' ') {
        ++at;
    }
    auto [next, error] = std::from_chars(at, end, value);
    at = next;
    return error == std::errc{};
}

// Reads "pid (comm) state ppid pgrp ..." from /proc/<pid>/stat; the command name may itself hold
// blanks and parentheses, so the fields are counted from its last closing parenthesis, which
// the first few hundred bytes always hold (the name is short, the fields after it are numbers).
bool read_entry(int proc_directory, std::string_view pid_text, ProcessEntry& entry) {
    constexpr std::string_view file_name = "/stat";
    char path[64];
    if (pid_text.size() + file_name.size() >= sizeof path) {
        return false;
    }
    std::memcpy(path, pid_text.data(), pid_text.size());
    std::memcpy(path + pid_text.size(), file_name.data(), file_name.size());
    path[pid_text.size() + file_name.size()] = '\0';
    const int file = ::openat(proc_directory, path, O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return false;
    }
    char line[512];
    ssize_t length = 0;
    do {
        length = ::read(file, line, sizeof line);
    } while (length < 0 && errno == EINTR);
    ::close(file);
    if (length <= 0) {
        return false;
    }
    const std::string_view text(line, static_cast<std::size_t>(length));
    const auto name_end = text.rfind(')');
    // The name's end, a blank, the state letter, then the numbers.
    if (name_end == std::string_view::npos || name_end + 3 >= text.size()) {
        return false;
    }
    const char* at = line + name_end + 3;
    const char* end = line + length;
    return read_number(at, end, entry.parent) && read_number(at, end, entry.group);
}

// The system's processes as one read of /proc finds them, with the links a tree walk follows.
class ProcessTable {
  public:
    ProcessTable() {
        std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
        if (!proc) {
            logger()->error("Failed to list processes: {}", std::strerror(errno));
            return;
        }
        const int proc_directory = ::dirfd(proc.get());
        while (const dirent* item = ::readdir(proc.get())) {
            int pid = 0;
            const char* end = item->d_name + std::strlen(item->d_name);
            if (auto [ptr, error] = std::from_chars(item->d_name, end, pid);
                error != std::errc{} || ptr != end) {
                continue;
            }
            ProcessEntry entry{.pid = pid};
            if (read_entry(proc_directory, {item->d_name, end}, entry)) {
                group_of_.emplace(entry.pid, entry.group);
                children_.emplace(entry.parent, entry.pid);
                group_members_.emplace(entry.group, entry.pid);
            }
        }
    }

    // The group the process was in when it was read; 0 when it was not found.
    int group_of(int pid) const {
        const auto found = group_of_.find(pid);
        return found == group_of_.end() ? 0 : found->second;
    }

    // Depth first from the leader and its group; the seen set guards against meeting a process
    // twice when ids are reused while /proc is read.
    std::vector<int> tree(int leader) const {
        std::vector<int> found;
        std::unordered_set<int> seen;
        std::unordered_set<int> groups_taken;
        std::vector<int> stack;
        const auto take_group = [&](int group) {
            if (!groups_taken.insert(group).second) {
                return;
            }
            auto [first, last] = group_members_.equal_range(group);
            for (auto member = first; member != last; ++member) {
                stack.push_back(member->second);
            }
        };
        take_group(leader);
        if (group_of_.contains(leader)) {
            stack.push_back(leader);
        }
        while (!stack.empty()) {
            const int pid = stack.back();
            stack.pop_back();
            if (!seen.insert(pid).second) {
                continue;
            }
            found.push_back(pid);
            auto [first, last] = children_.equal_range(pid);
            for (auto child = first; child != last; ++child) {
                stack.push_back(child->second);
            }
            take_group(group_of(pid));
        }
        // The leader was visited first, so it ends up last.
        std::ranges::reverse(found);
        return found;
    }

  private:
    std::unordered_map<int, int> group_of_;
    std::unordered_multimap<int, int> children_;
    std::unordered_multimap<int, int> group_members_;
};

enum class Addressee { process, group };

// Sends the signal and returns 0 or the error number. An id read from /proc may belong to
// another process by the time the signal goes, so the daemon's own process and process group
// are never addressed (nor the ids that kill(2) reads as "every process" or "my own group").
// kill(2) given the id of any thread signals its whole process, and a pid that has gone can be
// given next to a new thread of the daemon: the probe refuses all of the daemon's threads, the
// main one included.
int send(Addressee addressee, int id, int signal_number) {
    if (addressee == Addressee::process ? (id <= 0 || ::tgkill(::getpid(), id, 0) == 0)
                                        : (id <= 1 || id == ::getpgrp())) {
        return EPERM;
    }
    const int result =
        addressee == Addressee::process ? ::kill(id, signal_number) : ::killpg(id, signal_number);
    return result == 0 ? 0 : errno;
}

// True when the signal reached what is addressed; what has gone meanwhile is no failure worth a
// line.
bool send_logged(Addressee addressee, int id, int signal_number) {
    const int error = send(addressee, id, signal_number);
    if (error != 0 && error != ESRCH) {
        logger()->warn("Failed to send signal {} to {} {}: {}", signal_number,
                       addressee == Addressee::process ? "process" : "process group", id,
                       std::strerror(error));
    }
    return error == 0;
}

}  // namespace

std::vector<int> process_tree(int leader) {
    return ProcessTable().tree(leader);
}

TreeBatch::Entry TreeBatch::add(Action action) {
    actions_.push_back(action);
    return actions_.size() - 1;
}

TreeBatch::Entry TreeBatch::stop(int leader) {
    return add({Kind::stop, leader, SIGSTOP, {}});
}

TreeBatch::Entry TreeBatch::kill(int leader, std::error_code when_done) {
    return add({Kind::kill, leader, SIGKILL, when_done});
}

TreeBatch::Entry TreeBatch::signal(int leader, int signal_number) {
    return add({Kind::signal, leader, signal_number, {}});
}

TreeBatch::Entry TreeBatch::settled(std::error_code answer) {
    return add({Kind::settled, 0, 0, answer});
}

std::expected<void, std::error_code> TreeBatch::answer(Entry entry) const {
    if (const auto error = actions_.at(entry).answer) {
        return std::unexpected(error);
    }
    return {};
}

void TreeBatch::run() {
    run_signals();
    run_stops_and_kills();
}

// The group gets the signal at once, as a terminal signals its foreground job: a shell that
// traps an ending signal could otherwise see the child it waits for end first and exit normally
// before its own signal arrives.
void TreeBatch::run_signals() {
    if (std::ranges::none_of(actions_, [](const Action& a) { return a.kind == Kind::signal; })) {
        return;
    }
    const ProcessTable table;
    for (auto& action : actions_) {
        if (action.kind != Kind::signal) {
            continue;
        }
        auto elsewhere = table.tree(action.leader);
        std::erase_if(elsewhere, [&](int pid) { return table.group_of(pid) == action.leader; });
        if (const int error = send(Addressee::group, action.leader, action.signal_number);
            error != 0 && error != ESRCH) {
            action.answer = std::error_code(error, std::system_category());
            continue;
        }
        signal_processes(elsewhere, action.signal_number);
    }
}

// Each leader's group is stopped at once, as a terminal stops its foreground job, before any
// walk. Then the walk is repeated, one read of /proc for all the trees, until it finds no process
// that was not stopped yet: those processes ran while a walk read /proc and may have started
// children or changed their group meanwhile. The loop ends because a stopped process starts
// nothing new, and it leaves nothing running because:
// - every process a walk finds is stopped itself, whatever group it is in now: one that was
//   elsewhere when its group was stopped and has come back since was not held by that stop;
// - a process with a signal pending does not begin a fork (the call is restarted after the stop);
// - a signal sent to a process group while one of its members is in the middle of a fork is
//   given to the new child too, whereas one sent to the process alone is not, and that child may
//   show up in /proc only after the next walk has read it: so each process found is stopped
//   through the group it is in then as well, even a group stopped before (the process may have
//   joined it since), and through the group first, since the group's stop does not reach that
//   child when the process has a stop pending already;
// - a child whose fork has completed is listed in /proc, and its parent or its group leads the
//   next walk to it.
// A process that was re-parented to init in a group of its own before the walk (a double fork
// with a new session) has no link left to the task and stays out of reach.
void TreeBatch::run_stops_and_kills() {
    struct Tree {
        Action* action;
        std::vector<int> processes;
        std::vector<int> groups;
    };
    std::vector<Tree> trees;
    // Deciding by what was signalled, not by the state /proc shows: a process sent the stop a
    // moment ago may not show it yet. A leader cannot leave the group its stop reached.
    std::unordered_set<int> signalled;
    for (auto& action : actions_) {
        if (action.kind != Kind::stop && action.kind != Kind::kill) {
            continue;
        }
        if (const int error = send(Addressee::group, action.leader, SIGSTOP);
            error != 0 && error != ESRCH) {
            action.answer = std::error_code(error, std::system_category());
            continue;
        }
        signalled.insert(action.leader);
        trees.push_back({&action, {}, {}});
    }
    for (bool walk = !trees.empty(); walk;) {
        const ProcessTable table;
        bool found_new = false;
        std::size_t reached = 0;
        for (auto& tree : trees) {
            for (const int pid : table.tree(tree.action->leader)) {
                if (!signalled.insert(pid).second) {
                    continue;
                }
                found_new = true;
                // The group first: a stop already pending for a process that is in the middle
                // of a fork keeps the group's stop from reaching the new child.
                if (const int group = ::getpgid(pid); group > 0) {
                    send_logged(Addressee::group, group, SIGSTOP);
                    if (std::ranges::find(tree.groups, group) == tree.groups.end()) {
                        tree.groups.push_back(group);
                    }
                }
                reached += send_logged(Addressee::process, pid, SIGSTOP) ? 1 : 0;
                tree.processes.push_back(pid);
            }
        }
        // A round that stops none of what it found ends the loop as well: what refuses the stop
        // (a set-user-id program of another user) may go on starting processes that refuse it
        // too, and what has gone meanwhile leaves its children to init.
        walk = found_new && reached > 0;
    }
    // What the stop found, and every member of the groups it stopped, dies with nothing running.
    for (auto& tree : trees) {
        if (tree.action->kind != Kind::kill) {
            continue;
        }
        for (const int group : tree.groups) {
            send_logged(Addressee::group, group, SIGKILL);
        }
        signal_processes(tree.processes, SIGKILL);
        if (const int error = send(Addressee::group, tree.action->leader, SIGKILL);
            error != 0 && error != ESRCH) {
            tree.action->answer = std::error_code(error, std::system_category());
        }
    }
}

std::size_t signal_processes(const std::vector<int>& pids, int signal_number) {
    return static_cast<std::size_t>(std::ranges::count_if(
        pids, [&](int pid) { return send_logged(Addressee::process, pid, signal_number); }));
}

}  // namespace vemto::daemon::platform
