#pragma once

#include <spdlog/spdlog.h>

#include <memory>

namespace vemto_lib::network {

// The logger of the target "vemto_lib::network::protocol".
std::shared_ptr<spdlog::logger> protocol_log();

}  // namespace vemto_lib::network
