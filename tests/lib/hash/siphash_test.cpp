/*
 * Checks SipHasher128 against OpenSSL's SIPHASH MAC for every input length from 0 to 40 bytes.
 * reference hashes the whole input through OpenSSL with a 16-byte output and packs the result into
 * a Digest128. The test feeds the same input to the hasher whole, split into two updates at every
 * position, and one byte at a time. Each of these must give the same digest as the single OpenSSL
 * call, which tests how the hasher carries partial blocks between update calls.
 */
#include "vemto_lib/hash/siphash.hpp"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <string>

namespace {

using vemto_lib::hash::Digest128;
using vemto_lib::hash::SipHasher128;
using vemto_lib::hash::SipKey;

// OpenSSL's SipHash-2-4 with a 16-byte output, as the reference.
Digest128 reference(const SipKey& key, std::string_view bytes) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    EVP_MAC_CTX* context = EVP_MAC_CTX_new(mac);
    // The size parameter requests the 16-byte output that Digest128 holds.
    std::size_t size = 16;
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
                                 OSSL_PARAM_construct_end()};
    std::uint8_t out[16];
    std::size_t written = 0;
    const bool ok = EVP_MAC_init(context, key.data(), key.size(), params) == 1 &&
                    EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(bytes.data()),
                                   bytes.size()) == 1 &&
                    EVP_MAC_final(context, out, &written, sizeof out) == 1;
    EVP_MAC_CTX_free(context);
    EVP_MAC_free(mac);
    EXPECT_TRUE(ok);
    Digest128 digest;
    // Packs out[0..7] into low and out[8..15] into high as little-endian words; because the loop
    // runs from index 7 down to 0, out[0] ends up in the lowest byte.
    for (int index = 7; index >= 0; --index) {
        digest.low = digest.low << 8 | out[index];
        digest.high = digest.high << 8 | out[8 + index];
    }
    return digest;
}

TEST(SipHasher128, MatchesTheReferenceWhateverThePiecesTheInputComesIn) {
    // The key bytes are 1, 8, 15 and so on (index * 7 + 1), so every run hashes with the same key.
    SipKey key;
    for (std::size_t index = 0; index < key.size(); ++index) {
        key[index] = static_cast<std::uint8_t>(index * 7 + 1);
    }
    std::string input;
    for (std::size_t length = 0; length <= 40; ++length) {
        const Digest128 expected = reference(key, input);
        // Whole, then cut at every place into two pieces and into one-byte pieces.
        for (std::size_t cut = 0; cut <= length + 1; ++cut) {
            SipHasher128 hasher(key);
            // Cuts 0 to length give two pieces, including an empty first or second piece; the
            // extra value length + 1 selects one-byte pieces.
            if (cut <= length) {
                hasher.update(std::string_view(input).substr(0, cut));
                hasher.update(std::string_view(input).substr(cut));
            } else {
                for (const char byte : input) {
                    hasher.update(std::string_view(&byte, 1));
                }
            }
            ASSERT_EQ(hasher.finish(), expected) << "length " << length << ", cut " << cut;
        }
        // Each step appends one byte after the current length has been checked, so every input
        // extends the previous one; the bytes run from 0xA0 upward, all above 0x7F.
        input.push_back(static_cast<char>(0xA0 + length));
    }
}

}  // namespace
