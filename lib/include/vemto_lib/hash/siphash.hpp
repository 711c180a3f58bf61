#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vemto_lib::hash {

// A 128-bit value of the keyed hash.
struct Digest128 {
    std::uint64_t low = 0;
    std::uint64_t high = 0;

    friend bool operator==(const Digest128&, const Digest128&) = default;
};

using SipKey = std::array<std::uint8_t, 16>;

// SipHash-2-4 with its 128-bit output, fed a piece at a time. It is a pseudorandom function
// of its key: whoever does not know the key cannot choose two inputs that collide, and two
// given inputs collide with a chance of 2^-128.
class SipHasher128 {
  public:
    explicit SipHasher128(const SipKey& key);

    void update(std::string_view bytes);
    // The hash of everything fed so far; the hasher is not to be fed after.
    Digest128 finish();

  private:
    std::array<std::uint64_t, 4> lanes_;
    std::uint64_t tail_ = 0;
    std::uint64_t length_ = 0;
};

// A key drawn from the system's random source.
SipKey random_sip_key();

}  // namespace vemto_lib::hash
