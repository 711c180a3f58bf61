/*
 * Computes a keyed 128-bit SipHash-2-4 digest incrementally. The constructor mixes a 16-byte key
 * into four lanes. update feeds input in 8-byte little-endian words and holds up to seven leftover
 * bytes in tail_. finish pads the last word with the length and runs two finalizations, one per
 * half of the digest. random_sip_key makes a fresh key.
 */
#include "vemto_lib/hash/siphash.hpp"

#include <openssl/rand.h>

#include <array>
#include <bit>
#include <cstring>
#include <random>
#include <utility>

namespace vemto_lib::hash {
namespace {

// memcpy allows unaligned input, and the swap makes the word little-endian on any host.
std::uint64_t load_le(const std::uint8_t* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return std::endian::native == std::endian::little ? word : std::byteswap(word);
}

using Lanes = std::array<std::uint64_t, 4>;

[[gnu::always_inline]] inline void sip_round(Lanes& v) {
    v[0] += v[1];
    v[1] = std::rotl(v[1], 13);
    v[1] ^= v[0];
    v[0] = std::rotl(v[0], 32);
    v[2] += v[3];
    v[3] = std::rotl(v[3], 16);
    v[3] ^= v[2];
    v[0] += v[3];
    v[3] = std::rotl(v[3], 21);
    v[3] ^= v[0];
    v[2] += v[1];
    v[1] = std::rotl(v[1], 17);
    v[1] ^= v[2];
    v[2] = std::rotl(v[2], 32);
}

// Two rounds per message word and four in finalize are the 2 and the 4 of SipHash-2-4.
[[gnu::always_inline]] inline void compress(Lanes& v, std::uint64_t word) {
    v[3] ^= word;
    sip_round(v);
    sip_round(v);
    v[0] ^= word;
}

std::uint64_t finalize(Lanes& v) {
    for (int count = 0; count < 4; ++count) {
        sip_round(v);
    }
    return v[0] ^ v[1] ^ v[2] ^ v[3];
}

}  // namespace

SipHasher128::SipHasher128(const SipKey& key) {
    const std::uint64_t k0 = load_le(key.data());
    const std::uint64_t k1 = load_le(key.data() + 8);
    lanes_ = {k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL ^ 0xee,
              k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
}

void SipHasher128::update(std::string_view bytes) {
    const auto* at = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t left = bytes.size();
    // A local copy: the compiler cannot tell that the input bytes do not alias the members.
    Lanes v = lanes_;
    // Bytes held over from the previous piece first.
    for (; left > 0 && length_ % 8 != 0; --left) {
        // length_ % 8 is how many bytes tail_ already holds, so each new byte lands above them.
        // Example: after update("abc"), a later update("defghijk") adds five bytes here,
        // compresses the full word, and leaves "ijk" in tail_.
        tail_ |= std::uint64_t{*at++} << (8 * (length_++ % 8));
        if (length_ % 8 == 0) {
            compress(v, std::exchange(tail_, 0));
        }
    }
    for (; left >= 8; left -= 8, at += 8, length_ += 8) {
        compress(v, load_le(at));
    }
    for (; left > 0; --left) {
        tail_ |= std::uint64_t{*at++} << (8 * (length_++ % 8));
    }
    lanes_ = v;
}

// finish alters lanes_, so a second finish or a later update does not continue the same hash.
Digest128 SipHasher128::finish() {
    // The last word carries the leftover bytes and, shifted into its top byte, the total length.
    compress(lanes_, tail_ | length_ << 56);
    lanes_[2] ^= 0xee;
    Digest128 digest;
    digest.low = finalize(lanes_);
    lanes_[1] ^= 0xdd;
    digest.high = finalize(lanes_);
    return digest;
}

SipKey random_sip_key() {
    SipKey key;
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
        // OpenSSL's generator failing leaves the system's own, which is as unpredictable.
        std::random_device device;
        for (auto& byte : key) {
            // Only the low byte of each draw is kept.
            byte = static_cast<std::uint8_t>(device());
        }
    }
    return key;
}

}  // namespace vemto_lib::hash
