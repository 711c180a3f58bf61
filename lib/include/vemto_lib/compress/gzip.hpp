#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vemto_lib::compress {

// One gzip member holding `data`, deflated at level 6, with a fixed header (no name, no
// modification time, operating system 255) so equal input gives equal bytes. Fails only when the
// compressor cannot get its memory.
std::expected<std::string, std::string> gzip_compress(std::string_view data);
// The same for data made of pieces, compressed one after the other without joining them first.
std::expected<std::string, std::string> gzip_compress(std::span<const std::string_view> pieces);

// The data of the first gzip member of `member`; bytes after that member are ignored. The error
// is a short message such as "invalid gzip header" or "corrupt deflate stream".
std::expected<std::string, std::string> gzip_decompress(std::string_view member);

}  // namespace vemto_lib::compress
