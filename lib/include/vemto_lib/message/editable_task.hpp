#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "vemto_lib/task/task.hpp"

namespace vemto_lib::format {
class DebugWriter;
}

namespace vemto_lib::message {

// What a client may change of a task while editing it: sent in the Edit answer and returned in
// the EditedTasks request. `original_command` travels under the key "command".
struct EditableTask {
    task::TaskId id = 0;
    std::string original_command;
    std::filesystem::path path;
    std::optional<std::string> label;
    std::int32_t priority = 0;

    friend bool operator==(const EditableTask&, const EditableTask&) = default;
};

EditableTask build_editable_task(const task::Task& task);

void write_debug(format::DebugWriter& w, const EditableTask& task);

}  // namespace vemto_lib::message
