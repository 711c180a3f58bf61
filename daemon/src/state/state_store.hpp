#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "state/internal_state.hpp"
#include "state/state_document_cache.hpp"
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
// to carry it. The caller holds the state lock; a holder that let saves release it
// (`StateHandle::Guard::release_during_saves`) lets go of it while the document is written and
// while it waits for another save's write, and has it again when the save returns.
class StateSaver {
  public:
    explicit StateSaver(StateFileLocation location);
    std::expected<void, StateFileError> save(const InternalState& state);

  private:
    // Renders the document and writes it, as the one writer; `released` is the state lock it let
    // go of after rendering, if any.
    std::expected<void, StateFileError> render_and_write(const InternalState& state,
                                                         std::unique_lock<std::mutex>*& released);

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
