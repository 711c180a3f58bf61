/*
 * Gives a ShutdownKind its variant name and its debug text, both from the shared record
 * descriptions.
 */
#include "vemto_lib/message/shutdown_kind.hpp"

#include "message/descriptions.hpp"

namespace vemto_lib::message {

std::string_view shutdown_kind_name(ShutdownKind kind) {
    return record::variant_name(kind);
}

void write_debug(format::DebugWriter& w, ShutdownKind kind) {
    write_described_debug(w, kind);
}

}  // namespace vemto_lib::message
