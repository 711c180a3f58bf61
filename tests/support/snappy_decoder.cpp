/*
 * Decodes a framed Snappy stream by writing it to a temporary file and running a Python script on
 * it, then returns the decompressed bytes the script writes to standard output.
 */
#include "support/snappy_decoder.hpp"

#include "support/temp_dir.hpp"

namespace vemto_test {

std::string decode_snappy_frames(const std::vector<std::uint8_t>& stream) {
    const TempDir dir;
    // The file is removed when the call returns. A script that fails gives back whatever it
    // printed, and run_python records a non-fatal test failure.
    write_file(dir / "stream.sz", {reinterpret_cast<const char*>(stream.data()), stream.size()});
    // The packaged module's own CRC routine fails on this Python; a plain table-driven one
    // stands in for it.
    return run_python(
        "import snappy, sys\n"
        "table = []\n"
        "for n in range(256):\n"
        "    for _ in range(8):\n"
        "        n = (n >> 1) ^ 0x82F63B78 if n & 1 else n >> 1\n"
        "    table.append(n)\n"
        "def crc32c(data):\n"
        "    crc = 0xFFFFFFFF\n"
        "    for byte in data:\n"
        "        crc = (crc >> 8) ^ table[(crc ^ byte) & 0xFF]\n"
        "    return crc ^ 0xFFFFFFFF\n"
        "snappy.snappy._crc32c = crc32c\n"
        "decoder = snappy.StreamDecompressor()\n"
        "data = decoder.decompress(open(sys.argv[1], 'rb').read())\n"
        "decoder.flush()\n"
        "sys.stdout.buffer.write(data)\n",
        dir / "stream.sz");
}

}  // namespace vemto_test
