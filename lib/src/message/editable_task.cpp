/*
 * Copies a task's id, original command, path, label and priority into an EditableTask, and writes
 * that record's debug text from its shared description.
 */
#include "vemto_lib/message/editable_task.hpp"

#include "message/descriptions.hpp"

namespace vemto_lib::message {

EditableTask build_editable_task(const task::Task& task) {
    return EditableTask{task.id, task.original_command, task.path, task.label, task.priority};
}

void write_debug(format::DebugWriter& w, const EditableTask& v) {
    write_described_debug(w, v);
}

}  // namespace vemto_lib::message
