#pragma once

// Requests that control tasks, in the form a client writes them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "e2e/support/client.hpp"
#include "vemto_lib/cbor/writer.hpp"

namespace vemto::e2e {

struct AllTasks {};
using Selector = std::variant<std::vector<std::uint64_t>, std::string, AllTasks>;

// Task ids, a group's name or all tasks, as a request's `tasks` field.
void write_selector(vemto_lib::cbor::Writer& writer, const Selector& tasks);

Bytes start_request(const Selector& tasks);
Bytes pause_request(const Selector& tasks, bool wait);
// `signal` as its wire name ("SigTerm", ...).
Bytes kill_request(const Selector& tasks, std::optional<std::string_view> signal = std::nullopt);
Bytes send_request(std::uint64_t task_id, std::string_view input);
// No groups: every group.
Bytes reset_request(std::optional<std::vector<std::string>> groups = std::nullopt);

struct RestartEntry {
    std::uint64_t task_id = 0;
    std::string command;
    std::filesystem::path path;
};
Bytes restart_request(const std::vector<RestartEntry>& tasks, bool start_immediately, bool stashed);

// Stash or Enqueue of task ids, or of "All".
Bytes queue_request(std::string_view kind, const Selector& tasks,
                    std::optional<std::string> enqueue_at = std::nullopt);
// Remove, EditRequest or EditRestore.
Bytes ids_request(std::string_view kind, const std::vector<std::uint64_t>& ids);
Bytes edited_task_request(std::uint64_t id, std::string_view command, std::string_view label);
Bytes switch_request(std::uint64_t first, std::uint64_t second);
Bytes clean_request(bool successful_only = false, std::optional<std::string> group = std::nullopt);

}  // namespace vemto::e2e
