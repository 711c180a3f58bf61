// The aliases file, read anew for every added task: the input is the file's content, read
// through the same path as the daemon reads it, and an alias it defines is then applied.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.hpp"
#include "vemto_lib/settings/aliases.hpp"

namespace {

std::filesystem::path alias_file;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vemto_fuzz::silence_logging();
    alias_file = std::filesystem::temp_directory_path() /
                 ("vemto_fuzz_aliases_" + std::to_string(::getpid()) + ".yml");
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove(alias_file, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream file(alias_file, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const auto aliases = vemto_lib::settings::read_aliases(alias_file);
    if (!aliases || aliases->empty()) {
        return 0;
    }
    const auto& [alias, replacement] = *aliases->begin();
    const std::string command = vemto_lib::settings::insert_alias(alias_file, alias + " --flag");
    // An alias of plain word characters is certainly one first word of the command.
    const bool plain_word = !alias.empty() && std::ranges::all_of(alias, [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.';
    });
    if (plain_word && command != replacement + " --flag") {
        vemto_fuzz::finding("a defined alias was not applied");
    }
    return 0;
}
