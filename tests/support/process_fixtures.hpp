#pragma once

// Helpers for tests that run real processes.

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

namespace vemto::test {

// Polls until the condition holds; false when it still fails after the time limit. Only a guard
// against hanging: tests never assert on how long something took.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// The state letter of /proc/<pid>/stat ('R', 'S', 'T', 'Z', ...), or 0 when the process is gone.
char process_state(int pid);

// Gone, or a zombie waiting for a parent that is not the test.
bool process_ended(int pid);

// Ids listed one a line in a file that a task wrote.
std::vector<int> read_pids(const std::filesystem::path& path);

}  // namespace vemto::test
