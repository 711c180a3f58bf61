/*
 * Makes, stores and reads the shared secret kept in a file. random_secret draws a fixed-length
 * string of letters and digits from OpenSSL's generator. init_shared_secret_file writes one only
 * when nothing is at the path yet, and read_shared_secret_file returns the file's bytes as they
 * are. Failures become LibraryError values naming the path and the step.
 */
#include "vemto_lib/secret/shared_secret.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "vemto_lib/platform/file.hpp"

namespace vemto_lib::secret {
namespace {

namespace platform = vemto_lib::platform;
using error::IoError;
using error::LibraryError;

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

LibraryError io_path_error(const std::filesystem::path& path, std::string_view context,
                           std::error_code error) {
    return LibraryError::IoPath{path, std::string(context), IoError::from_error_code(error)};
}

}  // namespace

Result<std::string> random_secret() {
    std::string secret;
    secret.reserve(secret_length);
    // 4 of 64 six-bit indices are rejected, so a batch of draws rarely needs a second one.
    std::array<std::uint32_t, secret_length + 64> draws;
    while (secret.size() < secret_length) {
        // Each pass refills the whole array, and a pass that leaves the secret short loops for
        // another batch.
        if (RAND_bytes(reinterpret_cast<unsigned char*>(draws.data()),
                       static_cast<int>(sizeof draws)) != 1) {
            return std::unexpected(
                LibraryError::Generic{"The random generator failed to make a shared secret."});
        }
        for (const std::uint32_t draw : draws) {
            // The top six bits index the alphabet; 62 and 63 are redrawn to keep it uniform.
            const std::uint32_t index = draw >> 26;
            // Draws left over once the secret reaches its length are discarded, not kept for
            // later.
            if (index < alphabet.size() && secret.size() < secret_length) {
                secret.push_back(alphabet[index]);
            }
        }
    }
    return secret;
}

Result<void> init_shared_secret_file(const std::filesystem::path& path) {
    std::error_code query_error;
    const auto status = std::filesystem::status(path, query_error);
    // Anything already at the path, of any type, is left untouched and counts as success; a status
    // query that fails goes on to create the file.
    if (!query_error && status.type() != std::filesystem::file_type::not_found) {
        return {};
    }
    const auto secret = random_secret();
    if (!secret) {
        return std::unexpected(secret.error());
    }
    const auto published = platform::publish_new_file(path, *secret);
    if (!published) {
        // Only a failure while writing the temporary file reports writing; every other failed step
        // reports creating.
        const bool writing = published.error().step == platform::ReplaceStep::write_temporary;
        return std::unexpected(
            io_path_error(path, writing ? "writing shared secret" : "creating shared secret",
                          published.error().error));
    }
    return {};
}

std::vector<std::filesystem::path> remove_shared_secret_leftovers(
    const std::filesystem::path& path) {
    const auto file_name = path.filename().native();
    return platform::remove_fresh_file_leftovers(
        path.parent_path(), [&file_name](std::string_view name) { return name == file_name; });
}

Result<std::string> read_shared_secret_file(const std::filesystem::path& path) {
    const auto fd = platform::open_file(path, platform::OpenMode::read);
    if (!fd) {
        return std::unexpected(io_path_error(
            path, "opening secret file. Did you start the daemon at least once?", fd.error()));
    }
    auto content = platform::read_to_end(fd->get());
    if (!content) {
        return std::unexpected(io_path_error(path, "reading secret file", content.error()));
    }
    // The content is returned untrimmed, so a trailing newline added by hand stays part of the
    // secret.
    return std::move(*content);
}

}  // namespace vemto_lib::secret
