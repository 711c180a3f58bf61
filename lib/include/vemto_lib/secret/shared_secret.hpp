#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "vemto_lib/error/library_error.hpp"

// The secret that clients prove themselves with, kept in a file of its own.
namespace vemto_lib::secret {

inline constexpr std::size_t secret_length = 512;

// 512 characters drawn uniformly and independently from A-Z, a-z and 0-9 with the system's
// cryptographically secure generator. Fails only when that generator cannot deliver.
Result<std::string> random_secret();

// Creates the secret file with a new secret, owner-only, unless something already exists at
// `path`; an existing file is never changed. The secret is moved into place only once it is
// completely written, so a failure never leaves a short secret behind.
Result<void> init_shared_secret_file(const std::filesystem::path& path);

// Removes the copies of a new secret that a crash left beside `path` before moving one into
// place; the removed paths.
std::vector<std::filesystem::path> remove_shared_secret_leftovers(
    const std::filesystem::path& path);

// The file's bytes exactly as they are.
Result<std::string> read_shared_secret_file(const std::filesystem::path& path);

}  // namespace vemto_lib::secret
