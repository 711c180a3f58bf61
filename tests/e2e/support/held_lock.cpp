/*
 * Holds an exclusive flock on a file and builds shell commands that block on a shared flock of the
 * same file, until release closes the descriptor and so drops the lock.
 */
#include "e2e/support/held_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <utility>

namespace vemto::e2e {

// held_ reads descriptor_, so this relies on the members being declared, and therefore set, in
// this order.
HeldLock::HeldLock(std::filesystem::path path)
    : path_(std::move(path)),
      descriptor_(::open(path_.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)),
      held_(descriptor_ >= 0 && ::flock(descriptor_, LOCK_EX) == 0) {}

std::string HeldLock::waiting_command(std::string_view output) const {
    const std::string waiting = "flock -s " + path_.string() + " true";
    return output.empty() ? waiting : "echo " + std::string(output) + "; " + waiting;
}

void HeldLock::release() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
}

}  // namespace vemto::e2e
