#pragma once

#include <string>
#include <string_view>

#include "vemto_lib/yaml/node.hpp"

namespace vemto_lib::yaml {

// A reading or writing failure; the message names the problem and, for reading, where it lies.
struct Error {
    std::string message;

    friend bool operator==(const Error&, const Error&) = default;
};

// "{problem} at line {l} column {c}", one-based.
Error error_at(const Mark& mark, std::string_view problem);

}  // namespace vemto_lib::yaml
