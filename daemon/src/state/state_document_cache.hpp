#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "vemto_lib/task/state.hpp"

namespace vemto::daemon::state {

// The state file's document, kept between saves so that a save writes again only the tasks
// that changed. It keeps a copy of every task as it was last written and compares each task with
// it, so a change made anywhere, by any code, is found: nobody has to report one. The document
// is byte for byte what `write_state_json` writes for the whole state.
class StateDocumentCache {
  public:
    // The document of `state`, valid until the next call; the writer's error when a task cannot
    // be written.
    std::expected<std::string_view, std::string> document(const vemto_lib::task::State& state);

  private:
    struct Entry {
        vemto_lib::task::Task written;
        // `"id":{...}`, as the document holds it.
        std::string text;
    };

    // False, with no entry kept, when the writer's layout is not the one entries are cut from.
    std::expected<bool, std::string> refresh_entries(const vemto_lib::task::State& state);
    // The writer's own document, for a layout this cache does not know.
    std::expected<std::string_view, std::string> whole_document(const vemto_lib::task::State& state);

    std::map<vemto_lib::task::TaskId, Entry> entries_;
    // Reused from save to save: a state of many tasks needs a large buffer each time.
    std::string document_;
};

}  // namespace vemto::daemon::state
