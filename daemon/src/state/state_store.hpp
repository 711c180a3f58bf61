#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "state/internal_state.hpp"
#include "state/state_document_cache.hpp"
#include "state/state_handle.hpp"
#include "vemto_lib/settings/configuration.hpp"

namespace vemto::daemon::state {

// Where the state is kept: "state.json" in the vemto directory, or "state.json.gz" when it is
// compressed; each with a ".partial" sibling that a save writes first.
struct StateFileLocation {
    std::filesystem::path vemto_directory;
    bool compressed = false;

    std::filesystem::path state_file() const;
    std::filesystem::path temporary_file() const;
};

// Removes the temporaries that a save left in the vemto directory when the process died before
// renaming one into place, whether the state was compressed then or not; the removed paths.
std::vector<std::filesystem::path> remove_state_file_leftovers(
    const std::filesystem::path& vemto_directory);

// The vemto directory of the shared section and the daemon's `compress_state_file`.
StateFileLocation state_file_location(const vemto_lib::settings::Configuration& configuration);

// A failed save or restore: the outermost message and, when there is one, the lower error's text.
struct StateFileError {
    std::string message;
    std::optional<std::string> cause;

    // The message, then the cause on a "Caused by:" line.
    std::string report() const;
};

// Writes the state part of `state` to its file. The file is replaced only by a complete,
// flushed document, so a failure or crash leaves the previous state file as it was.
std::expected<void, StateFileError> save_state(const InternalState& state,
                                               const StateFileLocation& location);
std::expected<void, StateFileError> save_state(
    const InternalState& state, const vemto_lib::settings::Configuration& configuration);

// Saves to one location as save_state does, but a save serialises only the tasks that changed
// since the previous one; the file's bytes are the same. Copies of a state share nothing with it,
// so a saver serves every state it is given. Safe to share between threads.
//
// Saves asked for while another one is being written share the next write: a save returns once
// a document rendered after it was asked for is on disk, or with the error of the write that was
// to carry it.
class StateSaver {
  public:
    explicit StateSaver(StateFileLocation location);

    // The caller holds the state lock and keeps it throughout.
    std::expected<void, StateFileError> save(const InternalState& state);

    // Ends the holder's critical section: its change is rendered under the lock, which is then
    // let go of while the write and any earlier write it waits for take their time, so other
    // holders go on and their saves share the write. The lock may be taken again meanwhile, but
    // only to render a document; the holder never has it back.
    std::expected<void, StateFileError> save_and_unlock(StateHandle::Guard locked);

  private:
    // `releasable` is the caller's hold of the state lock when the save may let go of it.
    std::expected<void, StateFileError> save(const InternalState& state,
                                             std::unique_lock<std::mutex>* releasable);

    StateFileLocation location_;
    std::mutex mutex_;
    std::condition_variable write_ended_;
    // Counters of saves asked for, in order: the newest one asked for, the newest whose document
    // is on disk, and the newest that a write, successful or not, was to carry.
    std::uint64_t asked_ = 0;
    std::uint64_t on_disk_ = 0;
    std::uint64_t attempted_ = 0;
    std::optional<StateFileError> last_failure_;
    bool writing_ = false;
    // Only the one writer touches it.
    StateDocumentCache cache_;
};

// How holders of the state lock save it: through the daemon's saver, or through a function that
// stands in for it (tests and benchmarks), which then always runs under the lock.
class StateSaves {
  public:
    using Function = std::function<std::expected<void, StateFileError>(const InternalState&)>;

    StateSaves() = default;
    explicit StateSaves(std::shared_ptr<StateSaver> saver) : saver_(std::move(saver)) {}
    template <typename Callable>
    requires(std::is_invocable_r_v<std::expected<void, StateFileError>, Callable,
                                   const InternalState&> &&
             !std::is_same_v<std::remove_cvref_t<Callable>, StateSaves>)
        StateSaves(Callable function)
        : function_(std::move(function)) {}

    // Under the state lock, which stays held.
    std::expected<void, StateFileError> operator()(const InternalState& state) const;
    // The last step of a critical section (StateSaver::save_and_unlock).
    std::expected<void, StateFileError> and_unlock(StateHandle::Guard locked) const;

  private:
    std::shared_ptr<StateSaver> saver_;
    Function function_;
};

// Reads the state file and repairs what a restart made untrue: no task runs, is paused or stays
// locked, every task's group exists, and no group with queued tasks starts them by itself.
// Nothing when there is no state file.
std::expected<std::optional<InternalState>, StateFileError> restore_state(
    const StateFileLocation& location);
std::expected<std::optional<InternalState>, StateFileError> restore_state(
    const vemto_lib::settings::Configuration& configuration);

// Start-up's choice: the restored state, else a fresh one. A state file that exists but cannot
// be restored is first moved aside under a ".corrupt" name with the time, so the fresh state
// that start-up saves next does not destroy it.
InternalState restore_or_new_state(const StateFileLocation& location);
InternalState restore_or_new_state(const vemto_lib::settings::Configuration& configuration);

}  // namespace vemto::daemon::state
