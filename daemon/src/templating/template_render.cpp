/*
 * Renders a parsed template against a context value by walking the node tree depth first and
 * appending to one output string. Text nodes are copied as they are, expressions are evaluated and
 * printed through to_text, and blocks (if, unless, with, each) choose which child nodes render and
 * in which scope. A stack of frames holds the current context value and the @ data of each
 * iteration; with and each push a frame around their body and pop it afterwards. The first error
 * stops the walk and is handed back.
 */
#include <fmt/format.h>

#include <deque>
#include <optional>

#include "templating/template.hpp"
#include "templating/template_helpers.hpp"
#include "templating/template_syntax.hpp"

namespace vemto::daemon::templating {

namespace {

template <class T>
using Result = std::expected<T, TemplateError>;

// A value met while rendering: a part of the context, or one computed on the way.
class Evaluated {
  public:
    // Stores only the address, so the value must outlive the render: a part of the context, or a
    // literal held in the syntax tree.
    static Evaluated part(const TemplateValue& value) {
        Evaluated evaluated;
        evaluated.part_ = &value;
        return evaluated;
    }
    // Owns a helper's result, so that get can return a reference to it for as long as this
    // Evaluated lives.
    static Evaluated computed(TemplateValue value) {
        Evaluated evaluated;
        evaluated.computed_ = std::move(value);
        return evaluated;
    }

    const TemplateValue& get() const { return computed_ ? *computed_ : *part_; }

  private:
    const TemplateValue* part_ = nullptr;
    std::optional<TemplateValue> computed_;
};

// One level of scope: value is what relative paths resolve against, and data holds the @ names an
// each iteration sets.
struct Frame {
    const TemplateValue* value;
    TemplateObject data;  // @index, @key, @first, @last of an each iteration
};

class Renderer {
  public:
    // The root frame stays at the bottom for the whole render, so frames_ is never empty and
    // from_root paths find it at front().
    explicit Renderer(const TemplateValue& root) { frames_.push_back(Frame{&root, {}}); }

    // Renders siblings in order and stops at the first failure, leaving what was already appended
    // in output_.
    Result<void> render(const TemplateNodes& nodes) {
        for (const auto& node : nodes) {
            if (auto done = render(node); !done) {
                return done;
            }
        }
        return {};
    }

    std::string take_output() { return std::move(output_); }

  private:
    Result<void> render(const TemplateNode& node) {
        if (const auto* text = std::get_if<std::string>(&node.form)) {
            output_ += *text;
            return {};
        }
        if (const auto* expression = std::get_if<TemplateExpression>(&node.form)) {
            auto value = evaluate(*expression, node.line);
            if (!value) {
                return std::unexpected(value.error());
            }
            output_ += value->get().to_text();
            return {};
        }
        // The variant has only three alternatives, so anything not text or expression is a block.
        return render_block(std::get<TemplateBlock>(node.form));
    }

    Result<void> render_block(const TemplateBlock& block) {
        // The count is checked before any evaluation, so a block with two arguments fails on the
        // count even when an argument is undefined.
        if (block.arguments.size() != 1) {
            return std::unexpected(
                template_error(block.line, fmt::format("\"#{}\" takes 1 argument, got {}",
                                                       block.helper, block.arguments.size())));
        }
        auto argument = evaluate(block.arguments.front(), block.line);
        if (!argument) {
            return std::unexpected(argument.error());
        }
        const TemplateValue& value = argument->get();
        if (block.helper == "if" || block.helper == "unless") {
            // Example: unless with the value 0 gives truthy() false, compared with false because
            // the helper is not if, so chosen is true and the body renders.
            const bool chosen = value.truthy() == (block.helper == "if");
            return render(chosen ? block.body : block.inverse);
        }
        if (block.helper == "with") {
            if (!value.truthy()) {
                return render(block.inverse);
            }
            // The new frame has no data, so outer @ names such as @index stay reachable through
            // find_data's outward search.
            return render_in(value, {}, block.body);
        }
        if (block.helper == "each") {
            return render_each(block, value);
        }
        return std::unexpected(
            template_error(block.line, fmt::format("no block helper named \"{}\"", block.helper)));
    }

    Result<void> render_each(const TemplateBlock& block, const TemplateValue& value) {
        // A falsy value is not an error here: null, false, 0, the empty text and the empty array
        // all render the inverse.
        if (!value.truthy()) {
            return render(block.inverse);
        }
        if (const auto* array = std::get_if<TemplateArray>(&value.data)) {
            for (std::size_t i = 0; i < array->size(); ++i) {
                TemplateObject data = iteration_data(i, array->size());
                if (auto done = render_in((*array)[i], std::move(data), block.body); !done) {
                    return done;
                }
            }
            return {};
        }
        if (const auto* object = std::get_if<TemplateObject>(&value.data)) {
            // Objects are always truthy, so an empty object is caught here to render the inverse
            // as well.
            if (object->empty()) {
                return render(block.inverse);
            }
            for (std::size_t i = 0; i < object->size(); ++i) {
                TemplateObject data = iteration_data(i, object->size());
                data.emplace_back("key", (*object)[i].first);
                if (auto done = render_in((*object)[i].second, std::move(data), block.body);
                    !done) {
                    return done;
                }
            }
            return {};
        }
        // Reached only by truthy values that are not containers, such as a non-empty text or a
        // nonzero number.
        return std::unexpected(template_error(block.line, "\"#each\" needs an array or an object"));
    }

    // Example: index 2 of count 3 gives @index 2, @first false, @last true; a single element gets
    // @first and @last both true.
    static TemplateObject iteration_data(std::size_t index, std::size_t count) {
        return {{"index", TemplateValue(static_cast<std::int64_t>(index))},
                {"first", TemplateValue(index == 0)},
                {"last", TemplateValue(index + 1 == count)}};
    }

    Result<void> render_in(const TemplateValue& value, TemplateObject data,
                           const TemplateNodes& nodes) {
        frames_.push_back(Frame{&value, std::move(data)});
        auto done = render(nodes);
        // The pop runs on failure too, so the stack keeps matching the nesting while an error
        // travels back up.
        frames_.pop_back();
        return done;
    }

    Result<Evaluated> evaluate(const TemplateExpression& expression, std::size_t line) {
        if (const auto* path = std::get_if<TemplatePath>(&expression.form)) {
            return resolve(*path, line);
        }
        if (const auto* literal = std::get_if<TemplateValue>(&expression.form)) {
            return Evaluated::part(*literal);
        }
        // Call arguments are evaluated left to right, each copied into the vector; the first
        // failure returns at once, and a helper's own error text is given the node's line.
        const auto& call = *std::get<std::shared_ptr<TemplateCall>>(expression.form);
        std::vector<TemplateValue> arguments;
        arguments.reserve(call.arguments.size());
        for (const auto& argument : call.arguments) {
            auto value = evaluate(argument, line);
            if (!value) {
                return std::unexpected(value.error());
            }
            arguments.push_back(value->get());
        }
        auto result = call_template_helper(call.helper, arguments);
        if (!result) {
            return std::unexpected(template_error(line, result.error()));
        }
        return Evaluated::computed(std::move(*result));
    }

    Result<Evaluated> resolve(const TemplatePath& path, std::size_t line) {
        // Example: with the root and one each frame on the stack, parent_levels 1 picks the root
        // and 2 is undefined. The check applies to from_root paths too.
        if (path.parent_levels >= frames_.size()) {
            return std::unexpected(undefined(path, line));
        }
        const TemplateValue* current = path.from_root
                                           ? frames_.front().value
                                           : frames_[frames_.size() - 1 - path.parent_levels].value;
        // A data name ignores the frame chosen above: the innermost frame defining it wins, and
        // the segments then walk into that value.
        if (!path.data_name.empty()) {
            current = find_data(path.data_name);
            if (current == nullptr) {
                return std::unexpected(undefined(path, line));
            }
        }
        // Each segment goes through TemplateValue::find, so it names an object member or a decimal
        // array index; any miss reports the whole path as written.
        for (const auto& segment : path.segments) {
            current = current->find(segment);
            if (current == nullptr) {
                return std::unexpected(undefined(path, line));
            }
        }
        return Evaluated::part(*current);
    }

    const TemplateValue* find_data(std::string_view name) const {
        for (auto frame = frames_.rbegin(); frame != frames_.rend(); ++frame) {
            for (const auto& [key, value] : frame->data) {
                if (key == name) {
                    return &value;
                }
            }
        }
        return nullptr;
    }

    static TemplateError undefined(const TemplatePath& path, std::size_t line) {
        return template_error(line, fmt::format("variable \"{}\" is not defined", path.text));
    }

    std::deque<Frame> frames_;  // a deque keeps data values in place while blocks nest
    std::string output_;
};

}  // namespace

// Each call builds its own Renderer, so renders share only the syntax tree; on failure the partial
// output is dropped and only the error returns.
std::expected<std::string, TemplateError> Template::render(const TemplateValue& context) const {
    Renderer renderer(context);
    if (auto done = renderer.render(syntax_->nodes); !done) {
        return std::unexpected(done.error());
    }
    return renderer.take_output();
}

}  // namespace vemto::daemon::templating
