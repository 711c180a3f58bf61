#pragma once

#include "scheduler/execution_context.hpp"
#include "vemto_lib/settings/configuration.hpp"

namespace vemto::daemon::requests {

// What the request handlers of one connection read: its copy of the configuration and the
// task execution settings (with the state save) built from it at start-up.
struct HandlerContext {
    vemto_lib::settings::Configuration configuration;
    scheduler::ExecutionContext execution;
};

}  // namespace vemto::daemon::requests
