#include "vemto_lib/settings/config_file.hpp"

#include <spdlog/spdlog.h>

#include <array>
#include <cstdlib>
#include <istream>
#include <memory>
#include <streambuf>
#include <string_view>

#include "vemto_lib/logging/logger.hpp"
#include "vemto_lib/platform/file.hpp"
#include "vemto_lib/platform/known_folders.hpp"
#include "vemto_lib/text/utf8.hpp"

namespace vemto_lib::settings {

namespace {

using error::IoError;
using error::LibraryError;
using std::filesystem::path;

constexpr const char* config_file_name = "vemto.yml";
constexpr std::string_view named_file_context = "opening config file";
constexpr std::string_view found_file_context = "opening config file.";

// Reads a descriptor through an 8 KiB buffer, so the YAML parser works in step with the file.
class FdInputBuffer : public std::streambuf {
  public:
    explicit FdInputBuffer(int fd) : fd_(fd) {}

    // The failure of the last read, if one failed.
    const std::optional<IoError>& read_error() const { return read_error_; }

  protected:
    int_type underflow() override {
        const auto got = platform::read_some(fd_, buffer_);
        if (!got) {
            read_error_ = IoError::from_error_code(got.error());
            // The stream turns this into its bad state, which stops the parser.
            throw std::ios_base::failure("read failed");
        }
        if (*got == 0) {
            return traits_type::eof();
        }
        setg(buffer_.data(), buffer_.data(), buffer_.data() + *got);
        return traits_type::to_int_type(buffer_[0]);
    }

  private:
    int fd_;
    std::array<char, 8192> buffer_{};
    std::optional<IoError> read_error_;
};

std::optional<path> path_from_environment() {
    const char* value = std::getenv("VEMTO_CONFIG_PATH");
    if (value == nullptr || !text::decode_utf8(value)) {
        return std::nullopt;
    }
    return path{value};
}

// The user's own file, named or found: whatever it is (a link, a device, a pipe the shell made)
// is read as any reader reads it.
Result<ConfigFileRead> read_one_file(const path& file, std::string_view context) {
    auto fd = platform::open_file(file, platform::OpenMode::read_any_kind);
    if (!fd) {
        return std::unexpected(
            LibraryError::IoPath{file, std::string(context), IoError::from_error_code(fd.error())});
    }
    FdInputBuffer buffer(fd->get());
    std::istream input(&buffer);
    auto configuration = parse_configuration_document(input);
    if (!configuration) {
        std::string text = std::move(configuration.error().message);
        if (buffer.read_error()) {
            text += ": " + buffer.read_error()->display_text();
        }
        return std::unexpected(LibraryError::ConfigDeserialization{std::move(text)});
    }
    return ConfigFileRead{std::move(*configuration), true};
}

// Following links; a failure to look counts as not found.
bool is_config_candidate(const path& candidate) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(candidate, ignored);
}

Result<path> save_target(const std::optional<path>& config_path) {
    if (config_path) {
        return *config_path;
    }
    if (auto from_environment = path_from_environment()) {
        return *from_environment;
    }
    auto roaming = platform::known_folder_path(platform::KnownFolder::RoamingAppData);
    if (!roaming) {
        return std::unexpected(LibraryError::Generic{
            "Failed to resolve default config directory. User home cannot be determined."});
    }
    return *roaming / "vemto" / config_file_name;
}

// A parent that can be looked at is left as it is, whatever it is.
Result<void> ensure_parent_directory(const path& target) {
    if (target.empty() || !target.has_relative_path()) {
        return std::unexpected(LibraryError::InvalidPath{"Couldn't resolve config directory"});
    }
    path parent = target.parent_path();
    if (parent.empty()) {
        return {};
    }
    std::error_code query_error;
    auto status = std::filesystem::status(parent, query_error);
    if (!query_error && status.type() != std::filesystem::file_type::not_found) {
        return {};
    }
    std::error_code create_error;
    std::filesystem::create_directories(parent, create_error);
    if (create_error) {
        return std::unexpected(LibraryError::IoPath{parent, "creating config dir",
                                                    IoError::from_error_code(create_error)});
    }
    return {};
}

}  // namespace

std::vector<path> config_search_directories() {
    std::vector<path> directories;
    if (auto roaming = platform::known_folder_path(platform::KnownFolder::RoamingAppData)) {
        directories.push_back(*roaming / "vemto");
    }
    directories.emplace_back(".");
    return directories;
}

Result<ConfigFileRead> read_config_file(const std::optional<path>& config_path) {
    if (config_path) {
        return read_one_file(*config_path, named_file_context);
    }
    if (auto from_environment = path_from_environment()) {
        return read_one_file(*from_environment, named_file_context);
    }
    auto log = logging::logger_for("vemto_lib::settings");
    log->info("Parsing config files");
    for (const path& directory : config_search_directories()) {
        path candidate = directory / config_file_name;
        log->info("Checking path: {}", candidate.string());
        if (is_config_candidate(candidate)) {
            log->info("Found config file at: {}", candidate.string());
            return read_one_file(candidate, found_file_context);
        }
    }
    log->info("No config file found. Use default config.");
    return ConfigFileRead{Configuration{}, false};
}

Result<void> save_config_file(const Configuration& configuration,
                              const std::optional<path>& config_path) {
    auto target = save_target(config_path);
    if (!target) {
        return std::unexpected(std::move(target.error()));
    }
    if (auto parent = ensure_parent_directory(*target); !parent) {
        return parent;
    }
    auto text = write_configuration(configuration);
    if (!text) {
        return std::unexpected(LibraryError::Generic{
            fmt::format("Configuration file serialization failed:\n{}", text.error().message)});
    }
    // A settings file holds no secret: it gets the usual mode of the user's files. A link at the
    // target is the user's (a dotfiles link whose file is not made yet): the file is written
    // where it points.
    using std::filesystem::perms;
    const perms readable_and_writable = perms::owner_read | perms::owner_write | perms::group_read |
                                        perms::group_write | perms::others_read |
                                        perms::others_write;
    auto fd = platform::open_file(*target, platform::OpenMode::create_truncate_through_link,
                                  readable_and_writable);
    if (!fd) {
        return std::unexpected(LibraryError::IoPath{*target, "creating settings file",
                                                    IoError::from_error_code(fd.error())});
    }
    if (auto written = platform::write_all(fd->get(), *text); !written) {
        return std::unexpected(LibraryError::IoPath{*target, "writing settings file",
                                                    IoError::from_error_code(written.error())});
    }
    return {};
}

}  // namespace vemto_lib::settings
