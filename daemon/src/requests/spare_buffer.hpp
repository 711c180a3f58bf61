#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace vemto::daemon::requests {

// One buffer kept between large answers, for whichever connection builds the next one. The heap
// hands buffers of a megabyte and more back to the system when they are freed, so a fresh one is
// given new pages that fault in one by one: for a Status of a large state that cost more than
// writing the answer. One buffer serves every connection, so clients that poll on several
// connections do not each keep one.
class SpareBuffer {
  public:
    // The kept buffer, or an empty one while another answer is using it.
    std::vector<std::uint8_t> take();
    // Keeps `buffer` for the next answer when it has more room than the one kept.
    void give_back(std::vector<std::uint8_t> buffer);

  private:
    std::mutex mutex_;
    std::vector<std::uint8_t> kept_;
};

}  // namespace vemto::daemon::requests
