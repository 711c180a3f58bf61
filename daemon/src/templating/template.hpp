#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "templating/template_value.hpp"

namespace vemto::daemon::templating {

struct TemplateSyntax;

struct TemplateError {
    std::string message;
};

// A parsed double-brace template.
//
// Rendering is always strict and never escapes: a path that names nothing in the context is an
// error (never an empty text), and values are inserted exactly as they are.
//
//   {{ path }}  {{{ path }}}        a value; paths are dotted (`a.b.0`), `this`, `.`, `../x`,
//                                   `@root.x`, and `@index`, `@key`, `@first`, `@last` inside each
//   {{ helper arg ... }}            eq ne gt gte lt lte and or not len lookup; args are paths,
//                                   "texts", 'texts', numbers, true, false, null, (sub expressions)
//   {{#if x}}..{{else}}..{{/if}}    also unless, each (arrays and objects), with;
//                                   `{{else if y}}` chains
//   {{! comment }} {{!-- c --}}     left out of the output
//   {{~ x ~}}                       trims the white space before / after the tag
//   \{{                             a literal "{{"
class Template {
  public:
    static std::expected<Template, TemplateError> parse(std::string_view source);

    std::expected<std::string, TemplateError> render(const TemplateValue& context) const;

  private:
    explicit Template(std::shared_ptr<const TemplateSyntax> syntax);

    std::shared_ptr<const TemplateSyntax> syntax_;
};

// Parses and renders in one step.
std::expected<std::string, TemplateError> render_template(std::string_view source,
                                                          const TemplateValue& context);

}  // namespace vemto::daemon::templating
