#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <utility>

#include "vemto_lib/platform/file.hpp"

namespace vemto_lib::platform {
namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

std::unexpected<std::error_code> failure() {
    return std::unexpected(last_error());
}

std::filesystem::path parent_of(const std::filesystem::path& path) {
    const auto parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

FileFacts facts_of(const struct stat& status) {
    return FileFacts{
        {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)},
        static_cast<std::uint64_t>(status.st_size)};
}

bool anything_at(const std::filesystem::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

FileResult<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return failure();
    }
    return {};
}

class FileRefusalCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "file refusal"; }

    std::string message(int value) const override {
        switch (static_cast<FileRefusal>(value)) {
            case FileRefusal::symbolic_link:
                return "refusing to follow a symbolic link";
            case FileRefusal::not_regular_file:
                return "not a regular file";
        }
        return "refused";
    }
};

// What a failed open means: the system's errors for a link refused by O_NOFOLLOW (ELOOP) and for
// a FIFO without a reader (ENXIO) do not say so.
std::error_code open_error(const std::filesystem::path& path, int error) {
    struct stat status {};
    if ((error == ELOOP || error == ENXIO) && ::lstat(path.c_str(), &status) == 0) {
        if (S_ISLNK(status.st_mode)) {
            return FileRefusal::symbolic_link;
        }
        if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
            return FileRefusal::not_regular_file;
        }
    }
    return {error, std::system_category()};
}

}  // namespace

std::error_code make_error_code(FileRefusal refusal) {
    static const FileRefusalCategory category;
    return {static_cast<int>(refusal), category};
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

int UniqueFd::release() {
    return std::exchange(fd_, -1);
}

FileResult<UniqueFd> open_file(const std::filesystem::path& path, OpenMode mode,
                               std::filesystem::perms permissions) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer, for good if none comes; with
    // it the open returns and the file's type can be checked. A regular file ignores the flag,
    // and it is cleared again before anyone reads or writes. A file the user names is opened as
    // any reader opens it: a FIFO there is waited for, as its writer is meant to come.
    const bool any_kind = mode == OpenMode::read_any_kind;
    int flags = O_CLOEXEC | (any_kind ? 0 : O_NONBLOCK);
    switch (mode) {
        case OpenMode::read:
            flags |= O_RDONLY;
            break;
        case OpenMode::write_existing:
            flags |= O_WRONLY | O_NOFOLLOW;
            break;
        case OpenMode::create_truncate:
            flags |= O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
            break;
        case OpenMode::create_exclusive:
            flags |= O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
            break;
        case OpenMode::read_any_kind:
            flags |= O_RDONLY;
            break;
        case OpenMode::create_truncate_through_link:
            flags |= O_WRONLY | O_CREAT | O_TRUNC;
            break;
    }
    const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(permissions));
    if (fd < 0) {
        return std::unexpected(open_error(path, errno));
    }
    UniqueFd owned(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return failure();
    }
    if (S_ISDIR(status.st_mode)) {
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    }
    if (any_kind) {
        return owned;
    }
    if (!S_ISREG(status.st_mode)) {
        return std::unexpected(make_error_code(FileRefusal::not_regular_file));
    }
    const int status_flags = ::fcntl(fd, F_GETFL);
    if (status_flags < 0 || ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
        return failure();
    }
    return owned;
}

FileResult<std::size_t> read_at(int fd, std::uint64_t offset, std::span<char> buffer) {
    for (;;) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            return failure();
        }
    }
}

FileResult<std::size_t> read_some(int fd, std::span<char> buffer) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            return failure();
        }
    }
}

FileResult<std::string> read_to_end(int fd) {
    std::string content;
    // Only what lies past the current position: a follower reads a large log a little at a time.
    struct stat status {};
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    if (::fstat(fd, &status) == 0 && position >= 0 && status.st_size > position) {
        content.reserve(static_cast<std::size_t>(status.st_size - position));
    }
    char buffer[65536];
    for (;;) {
        const auto got = read_some(fd, buffer);
        if (!got) {
            return std::unexpected(got.error());
        }
        if (*got == 0) {
            return content;
        }
        content.append(buffer, *got);
    }
}

FileResult<void> write_all(int fd, std::string_view bytes) {
    return write_all(fd, std::span(&bytes, 1));
}

FileResult<void> write_all(int fd, std::span<const std::string_view> pieces) {
    std::array<iovec, IOV_MAX> batch;
    std::size_t next = 0;
    // Of the piece at `next`, what an earlier write already took.
    std::size_t done = 0;
    for (;;) {
        while (next < pieces.size() && done == pieces[next].size()) {
            ++next;
            done = 0;
        }
        if (next == pieces.size()) {
            return {};
        }
        std::size_t count = 0;
        for (std::size_t index = next; index < pieces.size() && count < batch.size(); ++index) {
            const std::string_view piece = pieces[index].substr(index == next ? done : 0);
            if (!piece.empty()) {
                batch[count++] = {const_cast<char*>(piece.data()), piece.size()};
            }
        }
        const ssize_t written = ::writev(fd, batch.data(), static_cast<int>(count));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failure();
        }
        if (written == 0) {
            return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
        }
        for (auto left = static_cast<std::size_t>(written); left > 0;) {
            const std::size_t rest = pieces[next].size() - done;
            if (left < rest) {
                done += left;
                left = 0;
            } else {
                left -= rest;
                ++next;
                done = 0;
            }
        }
    }
}

FileResult<std::uint64_t> seek(int fd, std::int64_t offset, SeekFrom from) {
    const int whence = from == SeekFrom::start     ? SEEK_SET
                       : from == SeekFrom::current ? SEEK_CUR
                                                   : SEEK_END;
    const off_t position = ::lseek(fd, offset, whence);
    if (position < 0) {
        return failure();
    }
    return static_cast<std::uint64_t>(position);
}

FileResult<FileFacts> file_facts(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return failure();
    }
    return facts_of(status);
}

FileResult<FileFacts> file_facts(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return failure();
    }
    return facts_of(status);
}

FileResult<UniqueFd> duplicate(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return failure();
    }
    return UniqueFd(copy);
}

FileResult<void> make_owner_only(int fd) {
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        return failure();
    }
    return {};
}

namespace {

// Every temporary made beside a name is that name plus this suffix, whose X's mkostemp replaces
// with as many letters and digits. Six of those alone could be any word, a user's ".backup" or
// ".Ab12Cd": the marker is what lets start-up remove a crash's leftovers and nothing of a user's.
constexpr std::string_view fresh_file_marker = ".vemtod-tmp-";
constexpr std::string_view fresh_file_random = "XXXXXX";

std::string fresh_file_pattern(const std::filesystem::path& destination) {
    return destination.string() + std::string(fresh_file_marker) + std::string(fresh_file_random);
}

bool is_fresh_file_name(std::string_view name,
                        const std::function<bool(std::string_view)>& is_destination) {
    const std::size_t suffix_length = fresh_file_marker.size() + fresh_file_random.size();
    if (name.size() <= suffix_length) {
        return false;
    }
    const std::size_t marker = name.size() - suffix_length;
    const std::string_view random = name.substr(marker + fresh_file_marker.size());
    const auto is_ascii_alphanumeric = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    return name.substr(marker, fresh_file_marker.size()) == fresh_file_marker &&
           std::ranges::all_of(random, is_ascii_alphanumeric) &&
           is_destination(name.substr(0, marker));
}

}  // namespace

FileResult<UniqueFd> create_fresh_file(const std::filesystem::path& path) {
    // Made beside the name and renamed over it, so that the name is never missing: a reader that
    // looks for it meanwhile finds the old file or the new one, never nothing. A rename replaces
    // a link itself, never its target.
    std::string pattern = fresh_file_pattern(path);
    const int created = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (created < 0) {
        return failure();
    }
    UniqueFd fd(created);
    // The umask may have narrowed the mode the file was created with.
    auto restricted = make_owner_only(fd.get());
    if (restricted && ::rename(pattern.c_str(), path.c_str()) != 0) {
        restricted = failure();
    }
    if (!restricted) {
        ::unlink(pattern.c_str());
        return std::unexpected(restricted.error());
    }
    return fd;
}

std::vector<std::filesystem::path> remove_fresh_file_leftovers(
    const std::filesystem::path& directory,
    const std::function<bool(std::string_view name)>& is_destination) {
    std::vector<std::filesystem::path> removed;
    std::error_code error;
    // Not recursive: what lies below another directory was never made beside a name here.
    for (std::filesystem::directory_iterator entries(directory, error), end;
         !error && entries != end; entries.increment(error)) {
        const std::filesystem::path& path = entries->path();
        std::error_code ignored;
        // The entry itself, not what a link leads to: the temporaries are regular files.
        if (entries->symlink_status(ignored).type() == std::filesystem::file_type::regular &&
            is_fresh_file_name(path.filename().native(), is_destination) &&
            ::unlink(path.c_str()) == 0) {
            removed.push_back(path);
        }
    }
    return removed;
}

FileResult<void> sync(int fd) {
    if (::fsync(fd) != 0) {
        return failure();
    }
    return {};
}

FileResult<void> sync_directory(const std::filesystem::path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return failure();
    }
    const UniqueFd owned(fd);
    return sync(fd);
}

FileResult<void> create_directory(const std::filesystem::path& directory,
                                  std::filesystem::perms permissions) {
    std::error_code error;
    if (std::filesystem::is_directory(directory, error)) {
        return {};
    }
    const auto parent = directory.parent_path();
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, error);
        if (error) {
            return std::unexpected(error);
        }
    }
    if (::mkdir(directory.c_str(), static_cast<mode_t>(permissions)) != 0 && errno != EEXIST) {
        return failure();
    }
    return {};
}

namespace {

FileResult<void> write_synced(int fd, std::span<const std::string_view> pieces) {
    if (auto written = write_all(fd, pieces); !written) {
        return written;
    }
    return sync(fd);
}

}  // namespace

std::expected<void, ReplaceError> replace_file(const std::filesystem::path& target,
                                               const std::filesystem::path& temporary,
                                               std::string_view bytes) {
    return replace_file(target, temporary, std::span(&bytes, 1));
}

std::expected<void, ReplaceError> replace_file(const std::filesystem::path& target,
                                               const std::filesystem::path& temporary,
                                               std::span<const std::string_view> pieces) {
    // A link at the temporary name would carry the state into the file it points to.
    const auto fd = create_fresh_file(temporary);
    if (!fd) {
        return std::unexpected(ReplaceError{ReplaceStep::create_temporary, fd.error()});
    }
    if (auto written = write_synced(fd->get(), pieces); !written) {
        return std::unexpected(ReplaceError{ReplaceStep::write_temporary, written.error()});
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        return std::unexpected(ReplaceError{ReplaceStep::rename, last_error()});
    }
    // The new name is durable only once the directory is: until then a power loss may bring the
    // old file back, so the replacement has not happened for anyone who relies on it.
    if (auto synced = sync_directory(parent_of(target)); !synced) {
        return std::unexpected(ReplaceError{ReplaceStep::rename, synced.error()});
    }
    return {};
}

std::expected<void, ReplaceError> publish_new_file(const std::filesystem::path& target,
                                                   std::string_view bytes) {
    std::string pattern = fresh_file_pattern(target);
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(ReplaceError{ReplaceStep::create_temporary, last_error()});
    }
    const UniqueFd owned(fd);
    const std::filesystem::path temporary = pattern;
    // mkostemp already creates the file with mode 0600.
    auto written = write_synced(fd, std::span(&bytes, 1));
    if (!written) {
        ::unlink(temporary.c_str());
        return std::unexpected(ReplaceError{ReplaceStep::write_temporary, written.error()});
    }
    // link() refuses an existing target, which rename() would silently replace.
    const bool linked = ::link(temporary.c_str(), target.c_str()) == 0;
    const std::error_code link_error = linked ? std::error_code() : last_error();
    ::unlink(temporary.c_str());
    if (!linked) {
        return std::unexpected(ReplaceError{ReplaceStep::rename, link_error});
    }
    (void)sync_directory(parent_of(target));
    return {};
}

FileResult<void> exchange_files(const std::filesystem::path& first,
                                const std::filesystem::path& second,
                                const std::filesystem::path& temporary) {
    if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0) {
        return {};
    }
    const int exchange_error = errno;
    const bool first_exists = anything_at(first);
    const bool second_exists = anything_at(second);
    if (!first_exists || !second_exists) {
        if (first_exists) {
            return rename_file(first, second);
        }
        if (second_exists) {
            return rename_file(second, first);
        }
        return {};
    }
    // Only a file system that cannot exchange names is worked around; any other refusal would
    // refuse the renames as well.
    if (exchange_error != EINVAL && exchange_error != ENOSYS) {
        return std::unexpected(std::error_code(exchange_error, std::system_category()));
    }
    if (auto moved = rename_file(first, temporary); !moved) {
        return moved;
    }
    if (auto moved = rename_file(second, first); !moved) {
        (void)rename_file(temporary, first);
        return moved;
    }
    return rename_file(temporary, second);
}

}  // namespace vemto_lib::platform
