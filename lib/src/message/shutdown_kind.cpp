#include "vemto_lib/message/shutdown_kind.hpp"

#include "vemto_lib/format/debug.hpp"

namespace vemto_lib::message {

std::string_view shutdown_kind_name(ShutdownKind kind) {
    return kind == ShutdownKind::Emergency ? "Emergency" : "Graceful";
}

void write_debug(format::DebugWriter& w, ShutdownKind kind) {
    w.raw(shutdown_kind_name(kind));
}

}  // namespace vemto_lib::message
