#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vemto::e2e {

// A lock on a file that tasks wait for, without using the processor, until the holder lets go.
// Taken once the daemon has started and close-on-exec, so that neither the daemon nor its tasks
// hold it.
class HeldLock {
  public:
    explicit HeldLock(std::filesystem::path path);
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    bool held() const { return held_; }
    // A task's command that writes `output`, when one is given, then waits for the lock.
    std::string waiting_command(std::string_view output = {}) const;
    // Lets the waiting tasks go on.
    void release();

  private:
    std::filesystem::path path_;
    int descriptor_;
    bool held_;
};

}  // namespace vemto::e2e
