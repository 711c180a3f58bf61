#pragma once

// The value helpers a template may call: eq ne gt gte lt lte and or not len lookup.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "templating/template_value.hpp"

namespace vemto::daemon::templating {

// The helper's value for the given arguments, or why it cannot give one.
std::expected<TemplateValue, std::string> call_template_helper(
    std::string_view name, std::span<const TemplateValue> arguments);

}  // namespace vemto::daemon::templating
