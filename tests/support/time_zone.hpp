#pragma once

#include <optional>
#include <string>

namespace vemto_test {

// Sets the process's local time zone (a POSIX TZ value such as "UTC0" or "EET-2") and restores
// the previous one when it goes.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  private:
    std::optional<std::string> previous_;
};

}  // namespace vemto_test
