/*
 * Lends the one kept buffer to one taker at a time under a mutex, and keeps whichever returned
 * buffer has the larger capacity.
 */
#include "requests/spare_buffer.hpp"

#include <utility>

namespace vemto::daemon::requests {

std::vector<std::uint8_t> SpareBuffer::take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(kept_, {});
}

void SpareBuffer::give_back(std::vector<std::uint8_t> buffer) {
    const std::lock_guard lock(mutex_);
    if (buffer.capacity() > kept_.capacity()) {
        std::swap(kept_, buffer);
    }
}

}  // namespace vemto::daemon::requests
