#include "support/process_fixtures.hpp"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace vemto::test {

TemporaryDirectory::TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vemto-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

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
    const std::string line = read_file("/proc/" + std::to_string(pid) + "/stat");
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
    std::istringstream lines(read_file(path));
    int pid = 0;
    while (lines >> pid) {
        pids.push_back(pid);
    }
    return pids;
}

}  // namespace vemto::test
