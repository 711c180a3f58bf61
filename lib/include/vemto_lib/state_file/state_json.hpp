#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "vemto_lib/json/reader.hpp"
#include "vemto_lib/task/state.hpp"

// The state file's JSON document: the whole State, tasks by ascending id and groups by name.
namespace vemto_lib::state_file {

// The compact document of `state`. Fails only for a task whose path is not valid UTF-8, with the
// message "path contains invalid UTF-8 characters".
std::expected<std::string, std::string> write_state_json(const task::State& state);

// Appends one status value; a Locked status nests its previous status.
void write_task_status_json(std::string& out, const task::TaskStatus& status);

// Reads a document in one pass. Records may be objects (members in any order, unknown members
// skipped) or arrays of all their fields; the first violation stops the read with its position.
std::expected<task::State, json::ReadError> read_state_json(std::string_view text);

}  // namespace vemto_lib::state_file
