/*
 * Creates and removes the daemon's pid file, and refuses to create it while the file names another
 * process that still exists. create_pid_file reads any existing file, parses it with parse_pid,
 * and asks the platform whether that pid belongs to another process. If it does not, the file is
 * overwritten with the current pid. as_io_result and map_io_path_error turn the file library's
 * results into IoError values tagged with the path and the step that failed.
 */
#include "startup/pid.hpp"

#include <fmt/format.h>

#include <limits>
#include <system_error>

#include "platform/pid_check.hpp"
#include "vemto_lib/format/debug.hpp"
#include "vemto_lib/logging/logger.hpp"
#include "vemto_lib/platform/file.hpp"
#include "vemto_lib/text/utf8.hpp"

namespace vemto::daemon::startup {
namespace {

namespace file = vemto_lib::platform;
using vemto_lib::error::IoError;
using vemto_lib::error::LibraryError;
using vemto_lib::error::map_io_path_error;

template <typename T>
std::expected<T, IoError> as_io_result(file::FileResult<T> result) {
    if (!result) {
        return std::unexpected(IoError::from_error_code(result.error()));
    }
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

vemto_lib::Result<std::string> read_pid_file(const std::filesystem::path& path) {
    auto opened = map_io_path_error(as_io_result(file::open_file(path, file::OpenMode::read)), path,
                                    "opening pid file");
    if (!opened) {
        return std::unexpected(std::move(opened).error());
    }
    auto content =
        map_io_path_error(as_io_result(file::read_to_end(opened->get())), path, "reading pid file");
    // Only content that was read successfully is checked; content that is not UTF-8 is reported as
    // InvalidData.
    if (content && !vemto_lib::text::is_valid_utf8(*content)) {
        return std::unexpected(LibraryError::IoPath{
            path, "reading pid file",
            IoError::from_kind(IoError::Kind::InvalidData, "stream did not contain valid UTF-8")});
    }
    return content;
}

vemto_lib::Result<void> write_pid_file(const std::filesystem::path& path) {
    // Owner read-write, read-only for group and others. create_truncate replaces any older pid in
    // the file.
    constexpr auto permissions =
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
        std::filesystem::perms::group_read | std::filesystem::perms::others_read;
    auto opened = map_io_path_error(
        as_io_result(file::open_file(path, file::OpenMode::create_truncate, permissions)), path,
        "creating pid file");
    if (!opened) {
        return std::unexpected(std::move(opened).error());
    }
    return map_io_path_error(as_io_result(file::write_all(
                                 opened->get(), std::to_string(platform::current_process_id()))),
                             path, "writing pid file");
}

}  // namespace

std::expected<std::uint32_t, std::string> parse_pid(std::string_view text) {
    // Accepts one leading "+" and then digits only, with no whitespace allowed. So "1234\n" fails
    // with an invalid digit.
    std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
    if (digits.empty()) {
        return std::unexpected("cannot parse integer from empty string");
    }
    std::uint64_t value = 0;
    for (char digit : digits) {
        if (digit < '0' || digit > '9') {
            return std::unexpected("invalid digit found in string");
        }
        value = value * 10 + static_cast<std::uint64_t>(digit - '0');
        // Checked after every digit in a 64-bit accumulator, which cannot overflow before the
        // check: 4294967295 passes and 4294967296 fails.
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            return std::unexpected("number too large to fit in target type");
        }
    }
    return static_cast<std::uint32_t>(value);
}

std::expected<void, ErrorReport> create_pid_file(const std::filesystem::path& path) {
    const std::string quoted_path = vemto_lib::format::quoted_text(path.string());
    std::error_code ignored;
    // symlink_status makes a dangling symlink count as existing. An error in the check is ignored
    // and treated as no file.
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ignored))) {
        vemto_lib::logging::logger_for("vemto::daemon::pid")
            ->info("Placing pid file at {}", quoted_path);
        auto content = read_pid_file(path);
        if (!content) {
            return std::unexpected(ErrorReport::from(content.error()));
        }
        auto pid = parse_pid(*content);
        if (!pid) {
            return std::unexpected(
                ErrorReport(pid.error())
                    .context(fmt::format("Failed to parse PID from file: {}", quoted_path)));
        }
        // When the pid names no other existing process, the stale file is simply overwritten
        // below.
        if (platform::other_process_exists(*pid)) {
            return std::unexpected(ErrorReport(fmt::format(
                "Pid file already exists and another daemon seems to be running.\nPlease stop the "
                "daemon beforehand or delete the file manually: {}",
                quoted_path)));
        }
    }
    if (auto written = write_pid_file(path); !written) {
        return std::unexpected(ErrorReport::from(written.error()));
    }
    return {};
}

vemto_lib::Result<void> remove_pid_file(const std::filesystem::path& path) {
    std::error_code error;
    // remove returns false without an error when there was nothing to remove; this turns that
    // absence into an error as well.
    if (!std::filesystem::remove(path, error) && !error) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (error) {
        return std::unexpected(
            LibraryError::IoPath{path, "removing pid file", IoError::from_error_code(error)});
    }
    return {};
}

}  // namespace vemto::daemon::startup
