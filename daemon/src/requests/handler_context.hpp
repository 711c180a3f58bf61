#pragma once

#include <memory>

#include "requests/spare_buffer.hpp"
#include "scheduler/execution_context.hpp"
#include "vemto_lib/settings/configuration.hpp"

namespace vemto::daemon::requests {

// What the request handlers of one connection read: its copy of the configuration and the
// task execution settings (with the state save) built from it at start-up, and the buffer that
// every connection's Status answers share.
struct HandlerContext {
    vemto_lib::settings::Configuration configuration;
    scheduler::ExecutionContext execution;
    std::shared_ptr<SpareBuffer> status_buffer = std::make_shared<SpareBuffer>();
};

}  // namespace vemto::daemon::requests
