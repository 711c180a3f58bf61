#pragma once

#include <sys/resource.h>

#include <cstddef>

#include "platform/descriptors.hpp"

namespace vemto_test {

// Lowers the process's soft limit of open descriptors to those open now and `more` while it lives.
class ScopedDescriptorLimit {
  public:
    explicit ScopedDescriptorLimit(std::size_t more) {
        ::getrlimit(RLIMIT_NOFILE, &original_);
        rlimit lowered = original_;
        lowered.rlim_cur = vemto::daemon::platform::descriptor_use().value().open + more;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~ScopedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &original_); }
    ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
    ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;

  private:
    rlimit original_{};
};

}  // namespace vemto_test
