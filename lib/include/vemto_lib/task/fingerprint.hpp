#pragma once

#include <string>

#include "vemto_lib/hash/siphash.hpp"
#include "vemto_lib/task/task.hpp"

namespace vemto_lib::task {

// Tells whether a task changed since an earlier look without keeping a copy of it: equal
// fingerprints mean equal tasks, down to what equality ignores (a path's exact text, a time's
// offset). Every field of the task model takes part, a field added to it included. The hash is
// keyed with a random key of this fingerprinter's own, so no task, however chosen, collides
// with another more often than by the hash's 2^-128 chance.
class TaskFingerprinter {
  public:
    TaskFingerprinter();

    hash::Digest128 fingerprint(const Task& task);

  private:
    hash::SipKey key_;
    // Reused from task to task: the task's fields in one unambiguous byte string.
    std::string encoding_;
};

}  // namespace vemto_lib::task
