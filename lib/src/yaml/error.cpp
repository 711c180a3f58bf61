/*
 * Builds located YAML errors, turning the zero-based line and column of a mark into one-based
 * numbers in the message.
 */
#include "vemto_lib/yaml/error.hpp"

#include <fmt/format.h>

namespace vemto_lib::yaml {

Error error_at(const Mark& mark, std::string_view problem) {
    return Error{fmt::format("{} at line {} column {}", problem, mark.line + 1, mark.column + 1)};
}

}  // namespace vemto_lib::yaml
