#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform/descriptor_limit_posix.hpp"
#include "platform/pipe.hpp"
#include "platform/process_spawn.hpp"

extern char** environ;

namespace vemto::daemon::platform {

namespace {

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::expected<std::string, std::error_code> resolve_program(const std::string& program) {
    if (program.empty()) {
        return std::unexpected(std::error_code(ENOENT, std::system_category()));
    }
    if (program.find('/') != std::string::npos) {
        return program;
    }
    const char* path_variable = std::getenv("PATH");
    std::string_view directories = path_variable != nullptr ? path_variable : "/usr/bin:/bin";
    while (true) {
        const auto colon = directories.find(':');
        std::string directory(directories.substr(0, colon));
        std::string candidate = (directory.empty() ? std::string(".") : directory) + "/" + program;
        if (is_executable_file(candidate)) {
            // The child changes its directory before it runs the program.
            std::error_code error;
            const auto absolute = std::filesystem::absolute(candidate, error);
            return error ? candidate : absolute.string();
        }
        if (colon == std::string_view::npos) {
            break;
        }
        directories.remove_prefix(colon + 1);
    }
    return std::unexpected(std::error_code(ENOENT, std::system_category()));
}

std::vector<char*> c_strings(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (const auto& text : texts) {
        pointers.push_back(const_cast<char*>(text.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// What the child needs, prepared before it starts, and where it leaves the error of a failed
// step: the child shares the daemon's memory until it runs the program or ends.
struct ChildPlan {
    const SpawnRequest* request = nullptr;
    const char* program = nullptr;
    char** argv = nullptr;
    char** envp = nullptr;
    pid_t parent = 0;
    // The daemon raised its own limit of open descriptors; the program gets the one the daemon
    // was started with. Null to keep the daemon's.
    const struct rlimit* descriptor_limit = nullptr;
    int error = 0;
    // Where a child with a memory of its own writes its error instead; the exec closes it.
    int error_pipe = -1;
};

// Runs in the child, on its own small stack and in the daemon's memory, while the daemon's
// thread waits: only async-signal-safe calls, nothing that allocates or takes a lock.
[[noreturn]] void fail_child(ChildPlan& plan) {
    plan.error = errno;
    if (plan.error_pipe >= 0) {
        [[maybe_unused]] const auto written =
            ::write(plan.error_pipe, &plan.error, sizeof plan.error);
    }
    ::_exit(127);
}

// A source descriptor below 3 could be overwritten by an earlier dup2, so it moves up first.
int lift_above_standard(int fd) {
    return fd >= 0 && fd < 3 ? ::fcntl(fd, F_DUPFD, 3) : fd;
}

int run_child(void* argument) {
    ChildPlan& plan = *static_cast<ChildPlan*>(argument);
    const SpawnRequest& request = *plan.request;
    // The daemon's handlers are this process's own copies; none may run here.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        ::signal(signal_number, SIG_DFL);
    }
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    if (request.own_session && ::setsid() < 0) {
        fail_child(plan);
    }
    // Raw system calls: glibc's wrappers would try to change every thread of the daemon, whose
    // memory this child shares, instead of this child alone.
    if (request.identity &&
        (::syscall(SYS_setgroups, request.identity->groups.size(),
                   request.identity->groups.data()) != 0 ||
         ::syscall(SYS_setresgid, request.identity->gid, request.identity->gid,
                   request.identity->gid) != 0 ||
         ::syscall(SYS_setresuid, request.identity->uid, request.identity->uid,
                   request.identity->uid) != 0)) {
        fail_child(plan);
    }
    // After the change of user, which would clear it.
    if (request.own_session && !request.outlives_daemon) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
            fail_child(plan);
        }
        if (::getppid() != plan.parent) {
            ::_exit(127);
        }
    }
    const int sources[3] = {lift_above_standard(request.stdin_fd),
                            lift_above_standard(request.stdout_fd),
                            lift_above_standard(request.stderr_fd)};
    for (int target = 0; target < 3; ++target) {
        if (sources[target] >= 0 && ::dup2(sources[target], target) < 0) {
            fail_child(plan);
        }
    }
    if (request.working_directory && ::chdir(request.working_directory->c_str()) != 0) {
        fail_child(plan);
    }
    // Nothing of the daemon's (sockets, other tasks' pipes and logs) may leak into the task,
    // whether or not it was opened close-on-exec. An error pipe must live until the exec.
    ::close_range(3, UINT_MAX, plan.error_pipe >= 0 ? CLOSE_RANGE_CLOEXEC : 0);
    // Last before the exec: moving the standard handles above may take descriptor numbers beyond
    // the lower limit.
    if (plan.descriptor_limit != nullptr &&
        ::syscall(SYS_setrlimit, RLIMIT_NOFILE, plan.descriptor_limit) != 0) {
        fail_child(plan);
    }
    ::execve(plan.program, plan.argv, plan.envp);
    fail_child(plan);
}

// The child's stack, mapped for the start alone.
class ChildStack {
  public:
    static constexpr std::size_t size = 256 * 1024;

    ChildStack()
        : base_(::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0)) {}
    ~ChildStack() {
        if (base_ != MAP_FAILED) {
            ::munmap(base_, size);
        }
    }
    ChildStack(const ChildStack&) = delete;
    ChildStack& operator=(const ChildStack&) = delete;

    bool valid() const { return base_ != MAP_FAILED; }
    void* top() const { return static_cast<char*>(base_) + size; }

  private:
    void* base_;
};

// Blocks every signal on the calling thread while it lives, so that no handler of the daemon
// runs in the child before it has reset them.
class BlockedSignals {
  public:
    BlockedSignals() {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous_);
    }
    ~BlockedSignals() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    BlockedSignals(const BlockedSignals&) = delete;
    BlockedSignals& operator=(const BlockedSignals&) = delete;

  private:
    sigset_t previous_;
};

// Starts the child and returns once it runs the program or has ended, with the error of a failed
// start in the plan.
pid_t start_child(ChildPlan& plan) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer keeps its record of each thread in the process's memory: a child sharing
    // that memory would run its intercepted calls on the record of the thread that starts it and
    // garble what the sanitizer knows of that thread's locks. A forked child has a copy of its
    // own, which the sanitizer leaves alone.
    auto error_pipe = make_pipe();
    if (!error_pipe) {
        plan.error = error_pipe.error().value();
        return -1;
    }
    plan.error_pipe = error_pipe->write_end.get();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(run_child(&plan));
    }
    if (pid < 0) {
        plan.error = errno;
        return pid;
    }
    error_pipe->write_end = {};
    int reported = 0;
    ssize_t got = 0;
    do {
        got = ::read(error_pipe->read_end.get(), &reported, sizeof reported);
    } while (got < 0 && errno == EINTR);
    if (got == sizeof reported) {
        plan.error = reported;
    }
    return pid;
#else
    ChildStack stack;
    if (!stack.valid()) {
        plan.error = errno;
        return -1;
    }
    // Like vfork: the child borrows the daemon's memory instead of copying its page tables,
    // and this thread resumes once the child runs the program or has ended.
    const pid_t pid = ::clone(run_child, stack.top(), CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    if (pid < 0) {
        plan.error = errno;
    }
    return pid;
#endif
}

}  // namespace

std::expected<int, std::error_code> spawn_process(const SpawnRequest& request) {
    auto program = resolve_program(request.program);
    if (!program) {
        return std::unexpected(program.error());
    }
    std::vector<std::string> argument_texts;
    argument_texts.reserve(request.arguments.size() + 1);
    argument_texts.push_back(request.program);
    argument_texts.insert(argument_texts.end(), request.arguments.begin(), request.arguments.end());
    auto argv = c_strings(argument_texts);
    auto envp = c_strings(request.environment);

    ChildPlan plan{.request = &request,
                   .program = program->c_str(),
                   .argv = argv.data(),
                   .envp = envp.data(),
                   .parent = ::getpid(),
                   .descriptor_limit = descriptor_limit_for_children()};
    pid_t pid = -1;
    {
        const BlockedSignals blocked;
        pid = start_child(plan);
    }
    if (pid < 0) {
        return std::unexpected(std::error_code(plan.error, std::system_category()));
    }
    if (plan.error != 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(std::error_code(plan.error, std::system_category()));
    }
    return pid;
}

std::expected<std::optional<int>, std::error_code> reap_child(int pid, Reap how) {
    int status = 0;
    pid_t reaped = 0;
    do {
        reaped = ::waitpid(pid, &status, how == Reap::if_ended ? WNOHANG : 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped < 0) {
        return std::unexpected(std::error_code(errno, std::system_category()));
    }
    if (reaped == 0) {
        return std::nullopt;
    }
    return status;
}

bool child_has_ended(int pid) {
    const auto reaped = reap_child(pid, Reap::if_ended);
    // An error means it is no child of ours any longer: nothing is left to wait for.
    return !reaped || reaped->has_value();
}

bool any_child_has_ended() {
    siginfo_t info{};
    int result = 0;
    do {
        result = ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    // ECHILD: no child at all.
    return result == 0 && info.si_pid != 0;
}

int exit_code_of(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

std::vector<std::string> current_environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
}

}  // namespace vemto::daemon::platform
