#include "vemto_lib/message/task_signal.hpp"

#include "vemto_lib/format/debug.hpp"

namespace vemto_lib::message {
namespace {

struct Names {
    std::string_view display;
    std::string_view debug;
};

Names names(TaskSignal signal) {
    switch (signal) {
        case TaskSignal::SigInt:
            return {"sigint", "SigInt"};
        case TaskSignal::SigKill:
            return {"sigkill", "SigKill"};
        case TaskSignal::SigTerm:
            return {"sigterm", "SigTerm"};
        case TaskSignal::SigCont:
            return {"sigcont", "SigCont"};
        case TaskSignal::SigStop:
            return {"sigstop", "SigStop"};
    }
    return {"sigkill", "SigKill"};
}

}  // namespace

std::string_view format_task_signal(TaskSignal signal) {
    return names(signal).display;
}

void write_debug(format::DebugWriter& w, TaskSignal signal) {
    w.raw(names(signal).debug);
}

}  // namespace vemto_lib::message
