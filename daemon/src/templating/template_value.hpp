#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vemto::daemon::templating {

struct TemplateValue;

using TemplateArray = std::vector<TemplateValue>;
// Members keep the order in which they were added, which is the order `each` visits them.
using TemplateObject = std::vector<std::pair<std::string, TemplateValue>>;

// A JSON-like value that a template can read: the context of a render and every value a helper
// computes.
struct TemplateValue {
    std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, TemplateArray,
                 TemplateObject>
        data;

    TemplateValue() : data(nullptr) {}
    TemplateValue(std::nullptr_t) : data(nullptr) {}
    TemplateValue(bool value) : data(value) {}
    TemplateValue(int value) : data(std::int64_t{value}) {}
    TemplateValue(std::int64_t value) : data(value) {}
    TemplateValue(double value) : data(value) {}
    TemplateValue(std::string value) : data(std::move(value)) {}
    TemplateValue(std::string_view value) : data(std::string(value)) {}
    TemplateValue(const char* value) : data(std::string(value)) {}
    TemplateValue(TemplateArray value) : data(std::move(value)) {}
    TemplateValue(TemplateObject value) : data(std::move(value)) {}

    // The member of an object, or the element of an array at a decimal index; null when absent.
    const TemplateValue* find(std::string_view key) const;

    // false, null, 0, the empty text and the empty array are false, as in a condition.
    bool truthy() const;

    // The text a value leaves in the output: texts as they are, numbers in decimal, null as
    // nothing, arrays and objects in JSON form.
    std::string to_text() const;

    // The JSON form of any value, texts quoted.
    std::string to_json() const;

    // Numbers compare by value, whether integer or not; everything else structurally.
    friend bool operator==(const TemplateValue& left, const TemplateValue& right);
};

}  // namespace vemto::daemon::templating
