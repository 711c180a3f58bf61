/*
 * Debug text for the whole State, produced by the record helpers from its description.
 */
#include "vemto_lib/task/state.hpp"

#include "task/descriptions.hpp"

namespace vemto_lib::task {

void write_debug(format::DebugWriter& w, const State& state) {
    record::write_record_debug(w, state);
}

std::string debug_state(const State& state, bool multi_line) {
    return format::debug_text(state, multi_line);
}

}  // namespace vemto_lib::task
