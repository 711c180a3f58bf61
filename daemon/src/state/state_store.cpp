/*
 * Loads and saves the daemon's task state as a JSON file in the vemto directory, plain or
 * gzip-compressed. A restore reads and checks the document, parses it, and then repairs what a
 * restart made untrue. A file that cannot be restored is renamed aside, and a fresh state is used
 * instead. A save renders the document, either whole or as cached per-task pieces, and replaces
 * the file through a ".partial" sibling. StateSaver orders concurrent saves with counters, so that
 * waiting callers share one write and can let go of the state lock while the disk works.
 */
#include "state/state_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <span>
#include <system_error>

#include "errors/error_report.hpp"
#include "vemto_lib/compress/gzip.hpp"
#include "vemto_lib/error/io_error.hpp"
#include "vemto_lib/format/debug.hpp"
#include "vemto_lib/logging/logger.hpp"
#include "vemto_lib/platform/file.hpp"
#include "vemto_lib/settings/paths.hpp"
#include "vemto_lib/state_file/state_json.hpp"
#include "vemto_lib/text/utf8.hpp"

namespace vemto::daemon::state {
namespace {

namespace platform = vemto_lib::platform;
using vemto_lib::task::GroupRunState;
using vemto_lib::time::DateTime;

constexpr std::string_view log_target = "vemto::daemon::internal_state::state";

vemto_lib::logging::Logger logger() {
    return vemto_lib::logging::logger_for(log_target);
}

std::string os_error_text(std::error_code error) {
    return vemto_lib::error::IoError::from_error_code(error).display_text();
}

std::string quoted(const std::filesystem::path& path) {
    return vemto_lib::format::quoted_text(path.native());
}

// Returns the error side ready-made, so any function whose error type is StateFileError can return
// it directly.
std::unexpected<StateFileError> failure(std::string message,
                                        std::optional<std::string> cause = std::nullopt) {
    return std::unexpected(StateFileError{std::move(message), std::move(cause)});
}

// The document as the file holds it: plain or as one gzip member.
std::expected<std::string, StateFileError> read_document(const StateFileLocation& location) {
    const auto path = location.state_file();
    // Read through a link, which the first save replaces by a file of the daemon's own; a FIFO
    // or a device in its place is no state and could keep the read from ever ending.
    const auto fd = platform::open_file(path, platform::OpenMode::read);
    // The plain path folds an open failure into the read result, so both carry the "Failed to read
    // file" message with the OS error as cause; the compressed path reports only the bare OS or
    // decompression text.
    if (!location.compressed) {
        auto content = fd ? platform::read_to_end(fd->get())
                          : platform::FileResult<std::string>(std::unexpected(fd.error()));
        const std::string message =
            fmt::format("State restore: Failed to read file:\n\n{}", path.native());
        if (!content) {
            return failure(message, os_error_text(content.error()));
        }
        // Both paths reject bytes that are not UTF-8 before any parsing, so an encoding problem
        // ends the restore as a read failure rather than a JSON one.
        if (!vemto_lib::text::is_valid_utf8(*content)) {
            return failure(message, "stream did not contain valid UTF-8");
        }
        return std::move(*content);
    }
    if (!fd) {
        return failure(os_error_text(fd.error()));
    }
    const auto member = platform::read_to_end(fd->get());
    if (!member) {
        return failure(os_error_text(member.error()));
    }
    // The whole member is read into memory first; a member that gzip_decompress rejects fails with
    // its error text as the message.
    auto document = vemto_lib::compress::gzip_decompress(*member);
    if (!document) {
        return failure(std::move(document).error());
    }
    if (!vemto_lib::text::is_valid_utf8(*document)) {
        return failure("stream did not contain valid UTF-8");
    }
    return std::move(*document);
}

// The enqueue and start times of a task whose process was running or paused.
std::optional<std::pair<DateTime, DateTime>> started_times(const TaskStatus& status) {
    if (const auto* running = std::get_if<TaskStatus::Running>(&status.variant)) {
        return std::pair(running->enqueued_at, running->start);
    }
    if (const auto* paused = std::get_if<TaskStatus::Paused>(&status.variant)) {
        return std::pair(paused->enqueued_at, paused->start);
    }
    return std::nullopt;
}

void repair_after_restart(InternalState& restored) {
    for (auto& [id, task] : restored.state.tasks) {
        // No process survives a restart.
        if (const auto started = started_times(task.status)) {
            logger()->info("Setting task {} with previous status {} to new status Killed", id,
                           vemto_lib::task::debug_task_status(task.status));
            // Done keeps the original enqueue and start times and gets the restore time as its
            // end, with outcome Killed.
            task.status = TaskStatus::Done{started->first, started->second, DateTime::now(),
                                           vemto_lib::task::TaskOutcome::Killed{}};
        }
        // Becomes plain Stashed with no enqueue time, which group_waiting_task_ids does not count
        // as waiting.
        if (task.status.is<TaskStatus::Locked>()) {
            task.status = TaskStatus::Stashed{};
        }
        // Must come before the Queued check, because the pause below uses at() on the task's
        // group, which throws for a missing group.
        if (!restored.state.groups.contains(task.group)) {
            task.group = std::string(default_group);
            restored.ensure_group(task.group);
        }
        // Example: two queued tasks in group "build" each pause it; the second assignment changes
        // nothing, but the log line is written once per task.
        if (task.status.is<TaskStatus::Queued>()) {
            logger()->info("Pausing group {} to prevent unwanted execution of previous tasks",
                           task.group);
            restored.state.groups.at(task.group).status = GroupRunState::Paused;
        }
    }
}

// "state.json.corrupt-20261213-142233", with a number added when that name is taken.
std::filesystem::path corrupt_file_name(const std::filesystem::path& state_file) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's struct instead of the shared static buffer that
    // std::localtime returns.
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = fmt::format("{}.corrupt-{}", state_file.native(), stamp);
    std::filesystem::path candidate = base;
    std::error_code ignored;
    // exists reports false when it fails, so an unreadable directory ends the search at once;
    // otherwise names run base, base-1, base-2 and so on until one is free.
    for (int number = 1; std::filesystem::exists(candidate, ignored); ++number) {
        candidate = fmt::format("{}-{}", base, number);
    }
    return candidate;
}

void keep_unreadable_state_file(const std::filesystem::path& state_file) {
    const auto kept = corrupt_file_name(state_file);
    std::error_code error;
    // A failed rename is only logged, and the caller goes on to the fresh state either way.
    std::filesystem::rename(state_file, kept, error);
    if (error) {
        logger()->error("Failed to keep the unreadable state file {} aside at {}: {}",
                        quoted(state_file), quoted(kept), os_error_text(error));
        return;
    }
    logger()->error("The unreadable state file {} has been kept at {}", quoted(state_file),
                    quoted(kept));
}

// Replaces the state file with the document, given as pieces, compressed when the location says
// so.
std::expected<void, StateFileError> write_state_document(
    std::span<const std::string_view> document, const StateFileLocation& location) {
    std::optional<std::string> member;
    // Compression takes all the pieces at once and yields one member, so a compressed save always
    // writes a single buffer.
    if (location.compressed) {
        auto compressed = vemto_lib::compress::gzip_compress(document);
        if (!compressed) {
            return failure(std::move(compressed).error());
        }
        member = std::move(*compressed);
    }
    const auto path = location.state_file();
    // A plain file is written from the span of pieces itself, a compressed one from its single
    // member.
    const auto replaced = member ? platform::replace_file(path, location.temporary_file(), *member)
                                 : platform::replace_file(path, location.temporary_file(), document);
    if (!replaced) {
        const std::string os_error = os_error_text(replaced.error().error);
        // The step tells a failed rename over the state file from an earlier failure while writing
        // the temporary, and the two get different messages.
        if (replaced.error().step == platform::ReplaceStep::rename) {
            return failure("Failed to overwrite old state while saving state", os_error);
        }
        if (location.compressed) {
            return failure(os_error);
        }
        return failure("Failed to write temp file while saving state.", os_error);
    }
    logger()->debug("State saved at: {}", quoted(path));
    return {};
}

}  // namespace

std::filesystem::path StateFileLocation::state_file() const {
    return vemto_directory / (compressed ? "state.json.gz" : "state.json");
}

std::filesystem::path StateFileLocation::temporary_file() const {
    return vemto_directory / (compressed ? "state.json.gz.partial" : "state.json.partial");
}

std::vector<std::filesystem::path> remove_state_file_leftovers(
    const std::filesystem::path& vemto_directory) {
    const auto is_temporary_state_file = [&vemto_directory](std::string_view name) {
        return std::ranges::any_of(std::array{false, true}, [&](bool compressed) {
            return StateFileLocation{vemto_directory, compressed}
                       .temporary_file()
                       .filename()
                       .native() == name;
        });
    };
    return platform::remove_fresh_file_leftovers(vemto_directory, is_temporary_state_file);
}

StateFileLocation state_file_location(const vemto_lib::settings::Configuration& configuration) {
    return {vemto_lib::settings::vemto_directory_path(configuration.shared),
            configuration.daemon.compress_state_file};
}

std::expected<void, StateFileError> save_state(
    const InternalState& state, const vemto_lib::settings::Configuration& configuration) {
    return save_state(state, state_file_location(configuration));
}

std::expected<std::optional<InternalState>, StateFileError> restore_state(
    const vemto_lib::settings::Configuration& configuration) {
    return restore_state(state_file_location(configuration));
}

InternalState restore_or_new_state(const vemto_lib::settings::Configuration& configuration) {
    return restore_or_new_state(state_file_location(configuration));
}

std::string StateFileError::report() const {
    const auto report =
        cause ? errors::ErrorReport(*cause).context(message) : errors::ErrorReport(message);
    return report.multi_line();
}

std::expected<void, StateFileError> save_state(const InternalState& state,
                                               const StateFileLocation& location) {
    // Renders the whole document every time, without the per-task cache StateSaver keeps, and
    // passes it as a single piece.
    const auto document = vemto_lib::state_file::write_state_json(state.state);
    if (!document) {
        return failure("Failed to serialize state:", document.error());
    }
    const std::string_view whole = *document;
    return write_state_document(std::span(&whole, 1), location);
}

StateSaver::StateSaver(StateFileLocation location) : location_(std::move(location)) {}

std::expected<void, StateFileError> StateSaver::save(const InternalState& state) {
    return save(state, nullptr);
}

std::expected<void, StateFileError> StateSaver::save_and_unlock(StateHandle::Guard locked) {
    // The guard is taken by value, so its lock ends with this call; handing over its unique_lock
    // lets save release it while it waits and writes.
    return save(*locked, &locked.lock_);
}

std::expected<void, StateFileError> StateSaver::save(const InternalState& state,
                                                     std::unique_lock<std::mutex>* releasable) {
    std::unique_lock lock(mutex_);
    // Each call takes the next ticket. Any write whose carried counter reaches that ticket
    // satisfies the save, because that document was rendered after the save was asked for.
    const std::uint64_t ticket = ++asked_;
    while (writing_) {
        if (releasable == nullptr) {
            // The writer does not need the state lock any more: it rendered its document.
            write_ended_.wait(lock);
            continue;
        }
        // Example: saves 5 and 6 arrive while the write carrying 4 runs. Each lets go of the state
        // lock and waits. When that write ends, attempted_ is 4, so the first to get back through
        // renders a document carrying 6, and the other, on waking, finds attempted_ at 6 and
        // leaves.
        releasable->unlock();
        write_ended_.wait(lock, [&] { return !writing_; });
        // Leaves without taking the state lock back: the finished write carried this ticket, so
        // the counters alone settle the result.
        if (attempted_ >= ticket) {
            break;
        }
        // Rendering the next document needs the state lock, which comes first, as everywhere.
        lock.unlock();
        releasable->lock();
        lock.lock();
    }
    if (on_disk_ >= ticket) {
        return {};
    }
    // A failed write returns the same error to every save that it carried.
    if (attempted_ >= ticket) {
        return std::unexpected(*last_failure_);
    }
    // Every save asked for so far changed the state before this document is rendered.
    writing_ = true;
    const std::uint64_t carried = asked_;
    // The saver mutex is free during rendering and writing, so later saves can take their tickets
    // in the meantime.
    lock.unlock();
    // The next writer may go on as soon as this write ends: it may be a holder that kept the
    // state lock and waits for this write.
    const auto end_write = [&](const std::expected<void, StateFileError>* written) {
        lock.lock();
        writing_ = false;
        attempted_ = carried;
        if (written != nullptr && *written) {
            on_disk_ = carried;
        } else {
            // Ending without a result, through an exception, still records a failure, so that
            // saves carried by this write find last_failure_ set.
            last_failure_ = written != nullptr
                                ? written->error()
                                : StateFileError{"Failed to save state.", std::nullopt};
        }
        write_ended_.notify_all();
    };
    std::expected<void, StateFileError> written;
    try {
        // Rendering reads state.state, so it happens while the state lock handed in is still held.
        const auto document = cache_.pieces(state.state);
        // The pieces belong to the cache, which only the writer touches: they stay valid without
        // the state lock.
        if (releasable != nullptr) {
            releasable->unlock();
        }
        if (document) {
            written = write_state_document(*document, location_);
        } else {
            written = failure("Failed to serialize state:", document.error());
        }
    } catch (...) {
        // Even on an exception, writing_ is cleared and the waiters are woken before rethrowing;
        // otherwise every later save would wait forever.
        end_write(nullptr);
        throw;
    }
    end_write(&written);
    return written;
}

std::expected<void, StateFileError> StateSaves::operator()(const InternalState& state) const {
    return saver_ ? saver_->save(state) : function_(state);
}

std::expected<void, StateFileError> StateSaves::and_unlock(StateHandle::Guard locked) const {
    return saver_ ? saver_->save_and_unlock(std::move(locked)) : function_(*locked);
}

std::expected<std::optional<InternalState>, StateFileError> restore_state(
    const StateFileLocation& location) {
    const auto path = location.state_file();
    std::error_code error;
    // Through a link: one that leads nowhere is no previous state.
    const auto status = std::filesystem::status(path, error);
    // Any status error, not only a missing file, is logged and treated as no previous state.
    if (error || status.type() == std::filesystem::file_type::not_found) {
        logger()->info("Couldn't find state from previous session at location: {}", quoted(path));
        return std::nullopt;
    }
    logger()->info("Restoring state");
    const auto document = read_document(location);
    if (!document) {
        return std::unexpected(document.error());
    }
    auto state = vemto_lib::state_file::read_state_json(*document);
    if (!state) {
        return failure("Failed to deserialize state.",
                       vemto_lib::json::format_read_error(state.error()));
    }
    InternalState restored;
    restored.state = std::move(*state);
    // Repairs run before the state is returned, so no caller sees a task still Running from the
    // previous process.
    repair_after_restart(restored);
    return restored;
}

InternalState restore_or_new_state(const StateFileLocation& location) {
    auto restored = restore_state(location);
    if (!restored) {
        logger()->warn("Failed to restore previous state:\n {}", restored.error().report());
        logger()->warn("Using clean state instead.");
        // Only a file that exists but cannot be restored gets here; a missing one came back as
        // nullopt and is never moved.
        keep_unreadable_state_file(location.state_file());
        return new_state();
    }
    // No state file at all: a fresh state, and nothing is renamed.
    if (!*restored) {
        return new_state();
    }
    return std::move(**restored);
}

}  // namespace vemto::daemon::state
