#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "platform/pipe.hpp"
#include "platform/process_spawn.hpp"

extern char** environ;

namespace vemto::platform {

namespace {

std::error_code last_error() {
    return std::error_code(errno, std::system_category());
}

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
            return candidate;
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

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void report_and_exit(int error_fd) {
    const int error = errno;
    [[maybe_unused]] auto written = ::write(error_fd, &error, sizeof error);
    ::_exit(127);
}

// A source descriptor below 3 could be overwritten by an earlier dup2, so it moves up first.
int lift_above_standard(int fd) {
    return fd >= 0 && fd < 3 ? ::fcntl(fd, F_DUPFD, 3) : fd;
}

[[noreturn]] void run_child(const SpawnRequest& request, const char* program, char** argv,
                            char** envp, int error_fd, pid_t parent) {
    if (error_fd < 3) {
        error_fd = ::fcntl(error_fd, F_DUPFD_CLOEXEC, 3);
    }
    if (request.own_session) {
        if (::setsid() < 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
            report_and_exit(error_fd);
        }
        if (::getppid() != parent) {
            ::_exit(127);
        }
    }
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        ::signal(signal_number, SIG_DFL);
    }
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);

    const int sources[3] = {lift_above_standard(request.stdin_fd),
                            lift_above_standard(request.stdout_fd),
                            lift_above_standard(request.stderr_fd)};
    for (int target = 0; target < 3; ++target) {
        if (sources[target] >= 0 && ::dup2(sources[target], target) < 0) {
            report_and_exit(error_fd);
        }
    }
    if (request.working_directory && ::chdir(request.working_directory->c_str()) != 0) {
        report_and_exit(error_fd);
    }
    // The error pipe closes by itself at a successful exec; everything else of the daemon's
    // (sockets, other tasks' pipes and logs) must not leak into the task.
    if (error_fd > 3) {
        ::close_range(3, error_fd - 1, 0);
    }
    ::close_range(error_fd + 1, UINT_MAX, 0);
    ::execve(program, argv, envp);
    report_and_exit(error_fd);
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

    auto error_pipe = make_pipe();
    if (!error_pipe) {
        return std::unexpected(error_pipe.error());
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        return std::unexpected(last_error());
    }
    if (pid == 0) {
        run_child(request, program->c_str(), argv.data(), envp.data(), error_pipe->write_end.get(),
                  parent);
    }
    error_pipe->write_end = {};

    int child_error = 0;
    ssize_t got = 0;
    do {
        got = ::read(error_pipe->read_end.get(), &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof child_error)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(std::error_code(child_error, std::system_category()));
    }
    return pid;
}

std::vector<std::string> current_environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
}

}  // namespace vemto::platform
