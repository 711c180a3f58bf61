#pragma once

#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vemto_lib/hash/siphash.hpp"
#include "vemto_lib/task/fingerprint.hpp"
#include "vemto_lib/task/state.hpp"

namespace vemto::daemon::state {

// The state file's document, kept between saves so that a save writes again only the tasks
// that changed. Each task's fingerprint is compared with the one its entry was written from, so
// a change made anywhere, by any code, is found: nobody has to report one, and no copy of the
// task is kept. The document is byte for byte what `write_state_json` writes for the whole state.
class StateDocumentCache {
  public:
    // The document of `state` as pieces to be written one after the other, valid until the next
    // call; the writer's error when a task cannot be written.
    std::expected<std::span<const std::string_view>, std::string> pieces(
        const vemto_lib::task::State& state);

  private:
    struct Entry {
        vemto_lib::hash::Digest128 fingerprint;
        // `,"id":{...}`: the entry as the document holds it after another one.
        std::string text;
    };

    // False, with no entry kept, when the writer's layout is not the one entries are cut from.
    std::expected<bool, std::string> refresh_entries(const vemto_lib::task::State& state);
    // The writer's own document, for a layout this cache does not know.
    std::expected<std::span<const std::string_view>, std::string> whole_document(
        const vemto_lib::task::State& state);

    vemto_lib::task::TaskFingerprinter fingerprinter_;
    std::map<vemto_lib::task::TaskId, Entry> entries_;
    // The document from the end of the task map on: the groups.
    std::string tail_;
    // Only when the writer's layout is not known.
    std::string whole_;
    std::vector<std::string_view> pieces_;
};

}  // namespace vemto::daemon::state
