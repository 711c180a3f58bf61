#include "support/process_fixtures.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_dir.hpp"

namespace vemto::test {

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

char process_state(int pid) {
    const std::string line = vemto_test::read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= line.size()) {
        return 0;
    }
    return line[name_end + 2];
}

bool process_ended(int pid) {
    const char state = process_state(pid);
    return state == 0 || state == 'Z' || state == 'X';
}

std::vector<int> read_pids(const std::filesystem::path& path) {
    std::vector<int> pids;
    std::istringstream lines(vemto_test::read_file(path));
    int pid = 0;
    while (lines >> pid) {
        pids.push_back(pid);
    }
    return pids;
}

namespace {

std::optional<std::filesystem::path> find_on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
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
        return std::nullopt;
    }
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(output[1], STDERR_FILENO);
        ::execl(tool->c_str(), "systemd-analyze", "verify", unit.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(output[1]);
    UnitVerdict verdict{-1, {}};
    char buffer[4096];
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
