/*
 * Expands a command's first word through a user-kept YAML alias file. read_aliases loads the file,
 * treating a missing one as empty, and requires valid UTF-8 before parsing it into a map of text
 * to text. insert_alias splits off the first word at Unicode white space and swaps it for its
 * replacement. The file is read again on every insert_alias call, and any failure to read it
 * leaves the command unchanged.
 */
#include "vemto_lib/settings/aliases.hpp"

#include <sstream>
#include <string_view>

#include "vemto_lib/logging/logger.hpp"
#include "vemto_lib/platform/file.hpp"
#include "vemto_lib/settings/paths.hpp"
#include "vemto_lib/text/utf8.hpp"
#include "vemto_lib/yaml/reader.hpp"
#include "vemto_lib/yaml/scalar.hpp"

namespace vemto_lib::settings {
namespace {

using vemto_lib::error::IoError;
using vemto_lib::error::LibraryError;
namespace platform = vemto_lib::platform;

vemto_lib::logging::Logger logger() {
    return vemto_lib::logging::logger_for("vemto::aliasing");
}

// Byte length of the Unicode white-space character at `at` (0 when there is
// none): the ASCII ones and U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
std::size_t white_space_length(std::string_view text, std::size_t at) {
    // Bytes past the end read as 0, so a sequence cut off at the end of the text counts as no
    // white space instead of reading out of range.
    const auto byte = [&](std::size_t offset) {
        return at + offset < text.size() ? static_cast<unsigned char>(text[at + offset]) : 0u;
    };
    switch (byte(0)) {
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case ' ':
            return 1;
        case 0xC2:
            // For example C2 A0 (U+00A0) gives 2, while C2 followed by any other byte gives 0.
            return byte(1) == 0x85 || byte(1) == 0xA0 ? 2 : 0;
        case 0xE1:
            return byte(1) == 0x9A && byte(2) == 0x80 ? 3 : 0;
        case 0xE2:
            if (byte(1) == 0x80) {
                const unsigned third = byte(2);
                // Third bytes 80..8A are U+2000..U+200A, A8 and A9 are U+2028 and U+2029, and AF
                // is U+202F.
                return (third >= 0x80 && third <= 0x8A) || third == 0xA8 || third == 0xA9 ||
                               third == 0xAF
                           ? 3
                           : 0;
            }
            return byte(1) == 0x81 && byte(2) == 0x9F ? 3 : 0;
        case 0xE3:
            return byte(1) == 0x80 && byte(2) == 0x80 ? 3 : 0;
        default:
            return 0;
    }
}

LibraryError config_error(std::string_view message) {
    return LibraryError::ConfigDeserialization{"Failed to read alias configuration file:\n" +
                                               std::string(message)};
}

vemto_lib::Result<AliasMap> parse_aliases(const std::string& text) {
    std::istringstream input(text);
    const auto root = vemto_lib::yaml::read_document(input);
    if (!root) {
        return std::unexpected(config_error(root.error().message));
    }
    AliasMap aliases;
    // An empty or null document means no aliases, not an error.
    if (vemto_lib::yaml::is_null(*root)) {
        return aliases;
    }
    if (root->kind != vemto_lib::yaml::NodeKind::Mapping) {
        return std::unexpected(
            config_error(vemto_lib::yaml::invalid_type(*root, "a mapping").message));
    }
    for (const auto& entry : root->entries) {
        auto alias = vemto_lib::yaml::read_text(entry.key);
        if (!alias) {
            return std::unexpected(config_error(alias.error().message));
        }
        auto replacement = vemto_lib::yaml::read_text(entry.value);
        if (!replacement) {
            return std::unexpected(config_error(replacement.error().message));
        }
        // When a key appears twice, the later replacement wins.
        aliases.insert_or_assign(std::move(*alias), std::move(*replacement));
    }
    return aliases;
}

}  // namespace

vemto_lib::Result<AliasMap> read_aliases(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    // A failed status query counts like an absent file: the caller gets an empty map and only an
    // info log.
    if (error || status.type() == std::filesystem::file_type::not_found) {
        logger()->info("Didn't find vemto alias file at {}.", path.native());
        return AliasMap{};
    }
    const auto fd = platform::open_file(path, platform::OpenMode::read);
    if (!fd) {
        return std::unexpected(
            LibraryError::IoPath{path, "opening alias file", IoError::from_error_code(fd.error())});
    }
    const auto text = platform::read_to_end(fd->get());
    if (!text) {
        return std::unexpected(LibraryError::IoPath{path, "reading alias file",
                                                    IoError::from_error_code(text.error())});
    }
    if (!vemto_lib::text::is_valid_utf8(*text)) {
        return std::unexpected(LibraryError::IoPath{
            path, "reading alias file",
            IoError::from_kind(IoError::Kind::InvalidData, "stream did not contain valid UTF-8")});
    }
    return parse_aliases(*text);
}

std::string insert_alias(const std::filesystem::path& alias_file, std::string command) {
    std::size_t start = 0;
    // Stops at the first non-white-space byte, or at the end, where white_space_length returns 0.
    while (const std::size_t length = white_space_length(command, start)) {
        start += length;
    }
    std::size_t end = start;
    while (end < command.size() && white_space_length(command, end) == 0) {
        ++end;
    }
    // Empty or all-white-space commands come back unchanged without the alias file being read.
    if (end == start) {
        return command;
    }
    const auto aliases = read_aliases(alias_file);
    if (!aliases) {
        logger()->info("Couldn't read aliases file: {}",
                       vemto_lib::error::format_library_error(aliases.error()));
        return command;
    }
    const auto alias = aliases->find(command.substr(start, end - start));
    if (alias != aliases->end()) {
        // Only the first word is replaced and the leading white space and the rest stay, so with
        // ll mapped to ls -l, `  ll -a` has start 2 and end 4 and becomes `  ls -l -a`.
        command.replace(start, end - start, alias->second);
    }
    return command;
}

vemto_lib::Result<AliasMap> read_aliases(const vemto_lib::settings::Configuration& configuration) {
    return read_aliases(vemto_lib::settings::alias_file_path(configuration.shared));
}

std::string insert_alias(const vemto_lib::settings::Configuration& configuration,
                         std::string command) {
    return insert_alias(vemto_lib::settings::alias_file_path(configuration.shared),
                        std::move(command));
}

}  // namespace vemto_lib::settings
