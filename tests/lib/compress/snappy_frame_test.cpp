/*
 * Tests CRC-32C against known check values and SnappyFrameWriter against a separate frame decoder
 * from the test support code. The writer is fed in pieces through write and closed with finish.
 * Its stream must decode back to the input, using compressed chunks for repetitive text and
 * uncompressed chunks for short or random data. chunk_types walks the stream's chunk headers to
 * collect those types.
 */
#include "vemto_lib/compress/snappy_frame.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "support/snappy_decoder.hpp"
#include "vemto_lib/compress/crc32c.hpp"

namespace {

using vemto_lib::compress::SnappyFrameWriter;

// Views the text's characters as bytes without copying, so the span is valid only while the text
// lives.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string random_bytes(std::size_t count) {
    // A fixed seed gives the same bytes on every run, and the data stays incompressible.
    std::mt19937 generator(42);
    std::string bytes(count, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator());
    }
    return bytes;
}

std::string repeated_lines(std::size_t count) {
    std::string text;
    for (std::size_t line = 0; line < count; ++line) {
        // Line numbers repeat every 97 lines, giving text that compresses well.
        text += "line " + std::to_string(line % 97) + " of a task's output\n";
    }
    return text;
}

// Chunk types in the order they appear after the stream identifier.
std::set<int> chunk_types(const std::vector<std::uint8_t>& stream) {
    // The set keeps each type once, ordered by value.
    std::set<int> types;
    // Starts at 10 to pass the ten-byte stream identifier; each chunk is a type byte, a three-byte
    // little-endian length and that many bytes, so the next header is 4 plus the length further
    // on.
    for (std::size_t at = 10; at + 4 <= stream.size();) {
        types.insert(stream[at]);
        at += 4 + (stream[at + 1] | stream[at + 2] << 8 | stream[at + 3] << 16);
    }
    return types;
}

TEST(Crc32c, MatchesPublishedCheckValues) {
    EXPECT_EQ(vemto_lib::compress::crc32c(bytes_of("123456789")), 0xE3069283u);
    EXPECT_EQ(vemto_lib::compress::crc32c(bytes_of(std::string(32, '\0'))), 0x8A9136AAu);
    EXPECT_EQ(vemto_lib::compress::crc32c(bytes_of(std::string(32, '\xFF'))), 0x62A8AB43u);
    // Continuing a checksum gives the same value as one pass over the whole input.
    const std::uint32_t first = vemto_lib::compress::crc32c(bytes_of("12345"));
    // The second argument carries the earlier checksum forward.
    EXPECT_EQ(vemto_lib::compress::crc32c(bytes_of("6789"), first), 0xE3069283u);
}

TEST(SnappyFrameWriter, EmptyInputIsTheStreamIdentifierAlone) {
    const auto stream = SnappyFrameWriter().finish();
    // An empty stream is the ten-byte identifier chunk alone: type 0xFF, length 6, then six
    // letters.
    const std::vector<std::uint8_t> identifier = {0xFF, 0x06, 0x00, 0x00, 's',
                                                  'N',  'a',  'P',  'p',  'Y'};
    EXPECT_EQ(stream, identifier);
}

TEST(SnappyFrameWriter, IndependentDecoderReadsBackEveryKindOfInput) {
    struct Case {
        std::string name;
        std::string input;
        std::size_t piece;  // the writer is fed in pieces of this size
        std::set<int> chunk_types;
    };
    // Type 0x00 marks compressed chunks and 0x01 uncompressed ones; the short text and the random
    // bytes expect only 0x01, the repetitive inputs only 0x00.
    const std::vector<Case> cases = {
        {"empty", "", 1, {}},
        {"short text", "hello\n", 1, {0x01}},
        {"compressible, several blocks", repeated_lines(20000), 777, {0x00}},
        {"exactly one block", repeated_lines(100000).substr(0, 65536), 65536, {0x00}},
        {"incompressible, several blocks", random_bytes(150000), 4096, {0x01}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SnappyFrameWriter writer;
        for (std::size_t at = 0; at < test.input.size(); at += test.piece) {
            writer.write(bytes_of(std::string_view(test.input).substr(at, test.piece)));
        }
        // finish is called on an rvalue, so the writer is not touched afterwards.
        const auto stream = std::move(writer).finish();
        EXPECT_EQ(chunk_types(stream), test.chunk_types);
        const std::string decoded = vemto_test::decode_snappy_frames(stream);
        EXPECT_EQ(decoded.size(), test.input.size());
        // EXPECT_TRUE on equality keeps a mismatch from printing the whole input; the size check
        // above reports a length difference.
        EXPECT_TRUE(decoded == test.input);
    }
}

}  // namespace
