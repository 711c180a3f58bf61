#include "state/state_document_cache.hpp"

#include <optional>
#include <utility>

#include "vemto_lib/state_file/state_json.hpp"

namespace vemto::daemon::state {
namespace {

using vemto_lib::task::State;
using vemto_lib::task::Task;

// How the writer opens the document and its task map, and closes the task map; an entry's text
// is what stands between them in the document of a state holding only that task.
constexpr std::string_view tasks_start = "{\"tasks\":{";
constexpr std::string_view tasks_end = "},\"groups\":{}}";

// The entry of the task under `key` after the comma that separates it from the one before;
// nothing when the writer's layout is not the one this cache cuts entries from. The key, not the
// task's own id, names the entry: a restored file may hold a task under another key, and the
// next restore must find it there again.
std::expected<std::optional<std::string>, std::string> write_entry(vemto_lib::task::TaskId key,
                                                                   const Task& task) {
    State alone;
    alone.tasks.emplace(key, task);
    const auto document = vemto_lib::state_file::write_state_json(alone);
    if (!document) {
        return std::unexpected(document.error());
    }
    std::string_view text = *document;
    if (!text.starts_with(tasks_start) || !text.ends_with(tasks_end)) {
        return std::nullopt;
    }
    text.remove_prefix(tasks_start.size());
    text.remove_suffix(tasks_end.size());
    std::string entry;
    entry.reserve(1 + text.size());
    entry.push_back(',');
    entry.append(text);
    return entry;
}

}  // namespace

std::expected<bool, std::string> StateDocumentCache::refresh_entries(const State& state) {
    auto entry = entries_.begin();
    for (const auto& [id, task] : state.tasks) {
        while (entry != entries_.end() && entry->first < id) {
            entry = entries_.erase(entry);
        }
        const auto fingerprint = fingerprinter_.fingerprint(task);
        if (entry != entries_.end() && entry->first == id &&
            entry->second.fingerprint == fingerprint) {
            ++entry;
            continue;
        }
        auto text = write_entry(id, task);
        if (!text) {
            return std::unexpected(std::move(text).error());
        }
        if (!*text) {
            return false;
        }
        Entry fresh{fingerprint, std::move(**text)};
        if (entry != entries_.end() && entry->first == id) {
            entry->second = std::move(fresh);
            ++entry;
        } else {
            entries_.emplace_hint(entry, id, std::move(fresh));
        }
    }
    entries_.erase(entry, entries_.end());
    return true;
}

std::expected<std::span<const std::string_view>, std::string> StateDocumentCache::pieces(
    const State& state) {
    auto refreshed = refresh_entries(state);
    if (!refreshed) {
        // A task the writer refuses: the entries kept stay valid for the tasks they were
        // written from.
        return std::unexpected(std::move(refreshed).error());
    }
    State groups_only;
    groups_only.groups = state.groups;
    auto groups = vemto_lib::state_file::write_state_json(groups_only);
    if (!groups) {
        return std::unexpected(std::move(groups).error());
    }
    // From the end of the (empty) task map on.
    const std::string_view tail = std::string_view(*groups).substr(tasks_start.size());
    if (!*refreshed || !groups->starts_with(tasks_start) || !tail.starts_with('}')) {
        entries_.clear();
        return whole_document(state);
    }
    tail_.assign(tail);
    std::string().swap(whole_);

    pieces_.clear();
    pieces_.reserve(entries_.size() + 2);
    pieces_.push_back(tasks_start);
    for (const auto& [id, entry] : entries_) {
        // The first entry follows no other.
        pieces_.push_back(pieces_.size() == 1 ? std::string_view(entry.text).substr(1)
                                              : std::string_view(entry.text));
    }
    pieces_.push_back(tail_);
    return pieces_;
}

std::expected<std::span<const std::string_view>, std::string> StateDocumentCache::whole_document(
    const State& state) {
    auto whole = vemto_lib::state_file::write_state_json(state);
    if (!whole) {
        return std::unexpected(std::move(whole).error());
    }
    whole_ = std::move(*whole);
    pieces_.assign(1, whole_);
    return pieces_;
}

}  // namespace vemto::daemon::state
