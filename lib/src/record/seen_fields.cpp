/*
 * Builds error texts for a record field given twice or missing, with its key in backquotes.
 */
#include "vemto_lib/record/seen_fields.hpp"

#include <fmt/format.h>

namespace vemto_lib::record {

std::string duplicate_field_text(std::string_view key) {
    return fmt::format("duplicate field `{}`", key);
}

std::string missing_field_text(std::string_view key) {
    return fmt::format("missing field `{}`", key);
}

}  // namespace vemto_lib::record
