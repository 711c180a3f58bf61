#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vemto_lib::platform {

// Owns one file descriptor and closes it when it goes.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();

  private:
    int fd_ = -1;
};

template <typename T>
using FileResult = std::expected<T, std::error_code>;

// The modes that write the daemon's own files never follow a symbolic link at the path: a link
// there is refused, so those files cannot be redirected onto a file elsewhere. The two modes for
// a file the user names (the configuration) take whatever the user names or links.
enum class OpenMode {
    read,              // an existing file, read-only, also through a symbolic link
    write_existing,    // an existing file, write-only, at its start, neither truncated nor appended
    create_truncate,   // write-only, created when missing, emptied when present
    create_exclusive,  // write-only, refused when anything exists at the path
    // Read-only, through a symbolic link, of any kind but a directory: a pipe or a device is
    // read as it comes, and opening a FIFO waits for its writer.
    read_any_kind,
    // As create_truncate, but through a symbolic link, which may lead to no file yet.
    create_truncate_through_link,
};

// Why open_file refuses something that exists at the path.
enum class FileRefusal {
    symbolic_link = 1,
    // A FIFO or a device: opening or reading it could block for good or never end.
    not_regular_file,
};
std::error_code make_error_code(FileRefusal refusal);

// Every descriptor is close-on-exec; files created here get `permissions` (owner-only by default,
// since they hold task data or secrets). Only a regular file is opened, but for read_any_kind: a
// directory is refused with is_a_directory, anything else with FileRefusal::not_regular_file.
FileResult<UniqueFd> open_file(
    const std::filesystem::path& path, OpenMode mode,
    std::filesystem::perms permissions = std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write);

// Reads from `offset` without moving the descriptor's position; 0 at the end of the file.
FileResult<std::size_t> read_at(int fd, std::uint64_t offset, std::span<char> buffer);
FileResult<std::size_t> read_some(int fd, std::span<char> buffer);
FileResult<std::string> read_to_end(int fd);
FileResult<void> write_all(int fd, std::string_view bytes);
// Writes the pieces one after the other, as few system calls as the system allows.
FileResult<void> write_all(int fd, std::span<const std::string_view> pieces);

enum class SeekFrom { start, current, end };
FileResult<std::uint64_t> seek(int fd, std::int64_t offset, SeekFrom from);

// Which file a descriptor or a path refers to, and its size: two equal identities are one file.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
struct FileFacts {
    FileIdentity identity;
    std::uint64_t size = 0;
};
FileResult<FileFacts> file_facts(int fd);
// Follows a symbolic link.
FileResult<FileFacts> file_facts(const std::filesystem::path& path);

// A second descriptor for the same open file (shared position), not inherited by children.
FileResult<UniqueFd> duplicate(int fd);

// Gives the open file mode 0600; a file that existed before keeps its mode when it is reopened.
FileResult<void> make_owner_only(int fd);

// A new, empty file at the path, open for writing, with mode 0600 whatever the umask. It replaces
// whatever stood at the path (a file left by an earlier run or crash, or a link) at once, never
// writing through it, so the name is never missing meanwhile; a directory there is an error. It
// is made beside the path as "<name>.vemtod-tmp-" and six letters or digits, then renamed.
FileResult<UniqueFd> create_fresh_file(const std::filesystem::path& path);

// Removes from `directory` the temporaries that create_fresh_file or publish_new_file left when
// the process died between making one beside its name and moving it to that name: regular files
// named "<name>.vemtod-tmp-" and six letters or digits, for a name that `is_destination` accepts.
// Nothing else is touched: a name without the marker may be a user's, no link is followed or
// removed, no directory is entered. The removed paths; one that cannot be removed is left for the
// next attempt.
std::vector<std::filesystem::path> remove_fresh_file_leftovers(
    const std::filesystem::path& directory,
    const std::function<bool(std::string_view name)>& is_destination);

// Flushes the file, or the directory's entries, to the storage device.
FileResult<void> sync(int fd);
FileResult<void> sync_directory(const std::filesystem::path& directory);

// Creates the directory (and missing parents); the last one gets `permissions` when it is new.
FileResult<void> create_directory(const std::filesystem::path& directory,
                                  std::filesystem::perms permissions);

// Which step of a file replacement failed.
// `rename` covers making the new name durable too (flushing the directory).
enum class ReplaceStep { create_temporary, write_temporary, rename };

struct ReplaceError {
    ReplaceStep step;
    std::error_code error;
};

// Writes `bytes` to `temporary` (created by create_fresh_file), flushes it to disk, renames it
// over `target` and flushes the directory, so a crash at any moment leaves either the old or the
// new complete `target`.
std::expected<void, ReplaceError> replace_file(const std::filesystem::path& target,
                                               const std::filesystem::path& temporary,
                                               std::string_view bytes);
// The same for content made of pieces, written one after the other without joining them first.
std::expected<void, ReplaceError> replace_file(const std::filesystem::path& target,
                                               const std::filesystem::path& temporary,
                                               std::span<const std::string_view> pieces);

// Like replace_file, but `target` is never replaced: the write goes to a fresh temporary file
// beside it, named as create_fresh_file names its own, which is then linked into place only when
// nothing exists there.
std::expected<void, ReplaceError> publish_new_file(const std::filesystem::path& target,
                                                   std::string_view bytes);

// Gives each of the two paths the file the other one had; a path without a file leaves the other
// without one. Where the file system exchanges two names at once, a crash leaves each file whole
// under one of the two names; elsewhere the exchange goes through `temporary`.
FileResult<void> exchange_files(const std::filesystem::path& first,
                                const std::filesystem::path& second,
                                const std::filesystem::path& temporary);

}  // namespace vemto_lib::platform

template <>
struct std::is_error_code_enum<vemto_lib::platform::FileRefusal> : std::true_type {};
