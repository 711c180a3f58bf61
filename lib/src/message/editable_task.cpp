#include "vemto_lib/message/editable_task.hpp"

#include "vemto_lib/format/debug.hpp"

namespace vemto_lib::message {

EditableTask build_editable_task(const task::Task& task) {
    return EditableTask{task.id, task.original_command, task.path, task.label, task.priority};
}

void write_debug(format::DebugWriter& w, const EditableTask& v) {
    w.begin_record("EditableTask");
    w.field("id", v.id)
        .field("original_command", v.original_command)
        .field("path", v.path)
        .field("label", v.label)
        .field("priority", v.priority);
    w.end_record();
}

}  // namespace vemto_lib::message
