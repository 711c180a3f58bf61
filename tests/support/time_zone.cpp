/*
 * Saves TZ, sets the given zone and calls tzset so that local-time conversions use it at once;
 * destruction restores or removes TZ.
 */
#include "support/time_zone.hpp"

#include <cstdlib>
#include <ctime>

namespace vemto_test {

ScopedTimeZone::ScopedTimeZone(const char* zone) {
    if (const char* current = std::getenv("TZ")) {
        previous_ = current;
    }
    setenv("TZ", zone, 1);
    tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    if (previous_) {
        setenv("TZ", previous_->c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

}  // namespace vemto_test
