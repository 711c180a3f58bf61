#pragma once

#include <expected>
#include <system_error>

#include "vemto_lib/platform/file.hpp"

namespace vemto::daemon::platform {

struct Pipe {
    vemto_lib::platform::UniqueFd read_end;
    vemto_lib::platform::UniqueFd write_end;
};

// Both ends are close-on-exec; a child gets one only through its standard handles.
std::expected<Pipe, std::error_code> make_pipe();

}  // namespace vemto::daemon::platform
