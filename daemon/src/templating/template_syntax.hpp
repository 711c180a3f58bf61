#pragma once

// The parsed form of a template, shared by the parser and the renderer only.

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "templating/template_value.hpp"

namespace vemto::daemon::templating {

struct TemplatePath {
    std::string text;  // as written, for error messages
    std::size_t parent_levels = 0;
    bool from_root = false;
    std::string data_name;  // `@index` and the like; empty for context paths
    std::vector<std::string> segments;
};

struct TemplateCall;

struct TemplateExpression {
    std::variant<TemplatePath, TemplateValue, std::shared_ptr<TemplateCall>> form;
};

struct TemplateCall {
    std::string helper;
    std::vector<TemplateExpression> arguments;
};

struct TemplateNode;
using TemplateNodes = std::vector<TemplateNode>;

struct TemplateBlock {
    std::string helper;
    std::vector<TemplateExpression> arguments;
    TemplateNodes body;
    TemplateNodes inverse;
    std::size_t line = 0;
};

struct TemplateNode {
    std::variant<std::string, TemplateExpression, TemplateBlock> form;
    std::size_t line = 0;
};

struct TemplateSyntax {
    TemplateNodes nodes;
};

struct TemplateError;
TemplateError template_error(std::size_t line, std::string_view what);

}  // namespace vemto::daemon::templating
