#pragma once

#include <spdlog/logger.h>

#include <memory>
#include <string>

namespace vemto_lib::logging {

// The logger of one target: the module path of the code that logs, for example
// "vemto_lib::network::protocol". Created on first use with the process's log output and level;
// the same object is returned for the same target on every call.
std::shared_ptr<spdlog::logger> logger(const std::string& target);

}  // namespace vemto_lib::logging
