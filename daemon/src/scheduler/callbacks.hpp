#pragma once

#include <string>
#include <string_view>

#include "scheduler/execution_context.hpp"
#include "state/internal_state.hpp"
#include "templating/template_value.hpp"

namespace vemto::daemon::scheduler {

using state::InternalState;
using vemto_lib::task::Task;

// Starts the configured callback for a task that has just become Done. The callback runs on
// by itself; its failures are only logged.
void spawn_callback(const ExecutionContext& context, InternalState& state, const Task& task);

// Forgets, with an INFO line each, the callback processes that have ended. Never blocks; the
// only place that reaps callbacks, so none is left a zombie past the next pass.
void reap_callbacks(InternalState& state);

// The twelve values a callback template sees for the task. Every value that holds more than
// plain word characters comes shell-quoted, so that a task's output, command, path or label
// stays data in the shell that runs the callback.
templating::TemplateValue callback_parameters(const ExecutionContext& context,
                                              const InternalState& state, const Task& task);

// The value as one shell word: unchanged when it holds only letters, digits and
// `_ . / : @ % + = , -`; otherwise in single quotes.
std::string shell_quote(std::string_view value);

}  // namespace vemto::daemon::scheduler
