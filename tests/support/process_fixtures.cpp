#include "support/process_fixtures.hpp"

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

}  // namespace vemto::test
