/*
 * Exercises gzip_compress and gzip_decompress on generated text. Compression must give a member
 * with the same ten-byte header for every input, must not depend on how the input is split into
 * pieces, and must be readable by Python's gzip module. Decompression must accept Python-written
 * members that carry optional header fields and trailing bytes, and each kind of damage must give
 * its own fixed message.
 */
#include "vemto_lib/compress/gzip.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

using vemto_lib::compress::gzip_compress;
using vemto_lib::compress::gzip_decompress;

// Builds repetitive text whose size grows with tasks; each entry maps an id to a sleep command, so
// document(5000) is well over a hundred kilobytes.
std::string document(std::size_t tasks) {
    std::string text = "{\"tasks\":{";
    for (std::size_t id = 0; id < tasks; ++id) {
        text +=
            "\"" + std::to_string(id) + "\":{\"command\":\"sleep " + std::to_string(id) + "\"},";
    }
    return text + "}}";
}

TEST(Gzip, MemberHasTheFixedHeaderAndRoundTrips) {
    for (const std::string& data : {std::string(), std::string("{}"), document(5000)}) {
        // value() throws if compression failed, which fails the test.
        const std::string member = gzip_compress(data).value();
        // The header bytes match for empty, tiny and large input alike, so the header carries
        // nothing from the data.
        EXPECT_EQ(member.substr(0, 10), std::string("\x1F\x8B\x08\0\0\0\0\0\0\xFF", 10));
        EXPECT_EQ(gzip_decompress(member), data);
    }
}

TEST(Gzip, PiecesGiveTheMemberOfTheirJoinedData) {
    const std::string data = document(5000);
    // Empty pieces, one-byte pieces and pieces longer than the compressor's chunk.
    std::vector<std::string_view> pieces = {"", std::string_view(data).substr(0, 1)};
    // The step is 1 while at is below 100 and 70000 after, so the first hundred bytes go in
    // one-byte pieces and the rest in 70000-byte slices, the last one shorter because substr
    // clamps at the end; an empty piece follows every slice.
    for (std::size_t at = 1; at < data.size(); at += at < 100 ? 1 : 70000) {
        pieces.push_back(std::string_view(data).substr(at, at < 100 ? 1 : 70000));
        pieces.push_back("");
    }
    // Equal bytes mean the piece boundaries leave no trace in the output.
    EXPECT_EQ(gzip_compress(pieces).value(), gzip_compress(data).value());
    // Compressing no pieces at all must match compressing empty text.
    EXPECT_EQ(gzip_compress(std::span<const std::string_view>()).value(),
              gzip_compress(std::string_view()).value());
}

TEST(Gzip, IndependentDecoderReadsTheMember) {
    const vemto_test::TempDir dir;
    const std::string data = document(3000);
    vemto_test::write_file(dir / "state.json.gz", gzip_compress(data).value());
    // Python's gzip module decodes independently of this library; the script writes the
    // decompressed bytes to stdout, which run_python returns.
    EXPECT_EQ(vemto_test::run_python("import gzip, sys\n"
                                     "sys.stdout.buffer.write(gzip.open(sys.argv[1]).read())\n",
                                     dir / "state.json.gz"),
              data);
}

TEST(Gzip, ReadsHeaderFieldsWrittenByOtherTools) {
    const vemto_test::TempDir dir;
    // Python writes a member with a stored file name and a nonzero modification time, then appends
    // bytes that are not gzip.
    const std::string member = vemto_test::run_python(
        "import gzip, io, sys\n"
        "out = io.BytesIO()\n"
        "with gzip.GzipFile(filename='state.json', mode='wb', fileobj=out, mtime=7) as f:\n"
        "    f.write(b'named member')\n"
        "sys.stdout.buffer.write(out.getvalue() + b'trailing garbage')\n",
        dir.path());
    // Decompression must step over the optional name field and ignore the bytes after the member's
    // trailer.
    EXPECT_EQ(gzip_decompress(member), "named member");
}

TEST(Gzip, BrokenMembersGiveTheirMessages) {
    const std::string good = gzip_compress(document(100)).value();
    std::string bad_crc = good;
    // The eight-byte trailer holds the CRC-32 and then the input length, so size - 6 lands in the
    // CRC and size - 2 in the length; both give the same checksum message.
    bad_crc[bad_crc.size() - 6] ^= 1;
    std::string bad_length = good;
    bad_length[bad_length.size() - 2] ^= 1;
    // Byte 10 is the first byte after the fixed header, where the first deflate block begins.
    std::string bad_deflate = good;
    bad_deflate[10] = '\xFF';  // block type 3 does not exist
    // The unknown-flags case sets reserved bits in the flag byte and must be refused as a bad
    // header; every cut member reports end of file wherever the cut falls.
    const struct {
        std::string name;
        std::string member;
        std::string message;
    } cases[] = {
        {"empty", "", "invalid gzip header"},
        {"plain text", "{\"tasks\":{}}", "invalid gzip header"},
        {"unknown flags", std::string("\x1F\x8B\x08\xE0\0\0\0\0\0\xFF", 10) + good.substr(10),
         "invalid gzip header"},
        {"header only", good.substr(0, 10), "unexpected end of file"},
        {"cut in the data", good.substr(0, good.size() / 2), "unexpected end of file"},
        {"cut in the trailer", good.substr(0, good.size() - 3), "unexpected end of file"},
        {"wrong checksum", bad_crc, "corrupt gzip stream does not have a matching checksum"},
        {"wrong length", bad_length, "corrupt gzip stream does not have a matching checksum"},
        {"bad deflate block", bad_deflate, "corrupt deflate stream"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto result = gzip_decompress(test.member);
        // ASSERT ends the case before error() is read from a value.
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), test.message);
    }
}

}  // namespace
