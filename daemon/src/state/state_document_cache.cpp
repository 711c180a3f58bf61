#include "state/state_document_cache.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "vemto_lib/state_file/state_json.hpp"

namespace vemto::daemon::state {
namespace {

using vemto_lib::task::State;
using vemto_lib::task::Task;
using vemto_lib::task::TaskStatus;
using vemto_lib::time::DateTime;

// How the writer opens the document and its task map, and closes the task map; an entry's text
// is what stands between them in the document of a state holding only that task.
constexpr std::string_view tasks_start = "{\"tasks\":{";
constexpr std::string_view tasks_end = "},\"groups\":{}}";

bool same_offset(const DateTime& a, const DateTime& b) {
    return a.offset_seconds() == b.offset_seconds();
}

// Equal statuses denote the same instants; the text also shows each time's offset.
bool same_offsets(const TaskStatus& a, const TaskStatus& b) {
    return std::visit(
        [&b](const auto& left) -> bool {
            using T = std::decay_t<decltype(left)>;
            const auto& right = std::get<T>(b.variant);
            if constexpr (std::is_same_v<T, TaskStatus::Locked>) {
                return same_offsets(*left.previous_status, *right.previous_status);
            } else if constexpr (std::is_same_v<T, TaskStatus::Stashed>) {
                return !left.enqueue_at || same_offset(*left.enqueue_at, *right.enqueue_at);
            } else {
                bool same = same_offset(left.enqueued_at, right.enqueued_at);
                if constexpr (!std::is_same_v<T, TaskStatus::Queued>) {
                    same = same && same_offset(left.start, right.start);
                }
                if constexpr (std::is_same_v<T, TaskStatus::Done>) {
                    same = same && same_offset(left.end, right.end);
                }
                return same;
            }
        },
        a.variant);
}

// Whether both tasks have the same text. Task equality covers every field; two of them compare
// equal with different texts: paths equal by their parts ("a//b" and "a/b") and times equal as
// instants whatever their offsets.
bool written_the_same(const Task& a, const Task& b) {
    return a == b && a.path.native() == b.path.native() && same_offset(a.created_at, b.created_at) &&
           same_offsets(a.status, b.status);
}

// The entry of one task, and the copy it was written from; no text when the writer's layout is
// not the one this cache cuts entries from.
struct WrittenEntry {
    Task task;
    std::optional<std::string> text;
};

std::expected<WrittenEntry, std::string> write_entry(const Task& task) {
    State alone;
    alone.tasks.emplace(task.id, task);
    auto document = vemto_lib::state_file::write_state_json(alone);
    if (!document) {
        return std::unexpected(std::move(document).error());
    }
    WrittenEntry written{std::move(alone.tasks.begin()->second), std::nullopt};
    std::string_view text = *document;
    if (text.starts_with(tasks_start) && text.ends_with(tasks_end)) {
        text.remove_prefix(tasks_start.size());
        text.remove_suffix(tasks_end.size());
        written.text = std::string(text);
    }
    return written;
}

}  // namespace

std::expected<bool, std::string> StateDocumentCache::refresh_entries(const State& state) {
    auto entry = entries_.begin();
    for (const auto& [id, task] : state.tasks) {
        while (entry != entries_.end() && entry->first < id) {
            entry = entries_.erase(entry);
        }
        if (entry != entries_.end() && entry->first == id &&
            written_the_same(entry->second.written, task)) {
            ++entry;
            continue;
        }
        auto written = write_entry(task);
        if (!written) {
            return std::unexpected(std::move(written).error());
        }
        if (!written->text) {
            return false;
        }
        Entry fresh{std::move(written->task), std::move(*written->text)};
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

std::expected<std::string_view, std::string> StateDocumentCache::document(const State& state) {
    auto refreshed = refresh_entries(state);
    if (!refreshed) {
        // A task the writer refuses: the entries kept stay valid for the tasks they copy.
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

    std::size_t size = tasks_start.size() + tail.size() + entries_.size();
    for (const auto& [id, entry] : entries_) {
        size += entry.text.size();
    }
    document_.clear();
    document_.reserve(size);
    document_.append(tasks_start);
    bool first = true;
    for (const auto& [id, entry] : entries_) {
        if (!std::exchange(first, false)) {
            document_.push_back(',');
        }
        document_.append(entry.text);
    }
    document_.append(tail);
    return std::string_view(document_);
}

std::expected<std::string_view, std::string> StateDocumentCache::whole_document(const State& state) {
    auto whole = vemto_lib::state_file::write_state_json(state);
    if (!whole) {
        return std::unexpected(std::move(whole).error());
    }
    document_ = std::move(*whole);
    return std::string_view(document_);
}

}  // namespace vemto::daemon::state
