#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>

namespace vemto_lib::logging {

// The logger of one log target (a module path such as "vemto_lib::log"), made from the default
// logger's sinks and level on first use.
std::shared_ptr<spdlog::logger> logger_for(std::string_view target);

}  // namespace vemto_lib::logging
