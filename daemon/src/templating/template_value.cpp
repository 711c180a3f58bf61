/*
 * Implements TemplateValue's operations: member and index lookup, truthiness for conditions, the
 * text and JSON forms rendering writes, and equality. Each dispatches on the active alternative of
 * data, with std::visit where every alternative needs its own case. Texts in JSON form are quoted
 * by the library's JSON string writer, numbers are formatted through fmt.
 */
#include "templating/template_value.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "vemto_lib/json/writer.hpp"

namespace vemto::daemon::templating {

namespace {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

std::string quote_json(std::string_view text) {
    std::string out;
    vemto_lib::json::append_string(out, text);
    return out;
}

std::string number_text(double value) {
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
        return fmt::format("{}", static_cast<std::int64_t>(value));
    }
    return fmt::format("{}", value);
}

// Integers are converted into the caller's storage and pointed at there, doubles are pointed at in
// place, and any other kind gives null.
const double* as_double(const TemplateValue& value, double& storage) {
    if (const auto* i = std::get_if<std::int64_t>(&value.data)) {
        storage = static_cast<double>(*i);
        return &storage;
    }
    return std::get_if<double>(&value.data);
}

}  // namespace

const TemplateValue* TemplateValue::find(std::string_view key) const {
    if (const auto* object = std::get_if<TemplateObject>(&data)) {
        // Linear scan in stored order, so with duplicate names the first member wins.
        for (const auto& [name, value] : *object) {
            if (name == key) {
                return &value;
            }
        }
        return nullptr;
    }
    if (const auto* array = std::get_if<TemplateArray>(&data)) {
        std::size_t index = 0;
        const auto* end = key.data() + key.size();
        // from_chars into an unsigned size_t accepts digits only, so "-1" and "+1" fail while "01"
        // finds element 1; the empty key, trailing characters as in "1a" and indexes past the end
        // give null.
        const auto [ptr, error] = std::from_chars(key.data(), end, index);
        if (key.empty() || error != std::errc{} || ptr != end || index >= array->size()) {
            return nullptr;
        }
        return &(*array)[index];
    }
    return nullptr;
}

bool TemplateValue::truthy() const {
    // Every object is true, even an empty one, and NaN is false like 0.
    return std::visit(Overloaded{
                          [](std::nullptr_t) { return false; },
                          [](bool value) { return value; },
                          [](std::int64_t value) { return value != 0; },
                          [](double value) { return value != 0.0 && !std::isnan(value); },
                          [](const std::string& value) { return !value.empty(); },
                          [](const TemplateArray& value) { return !value.empty(); },
                          [](const TemplateObject&) { return true; },
                      },
                      data);
}

// Only texts and null escape JSON form, so true prints as true and a text inside an array prints
// quoted.
std::string TemplateValue::to_text() const {
    if (const auto* text = std::get_if<std::string>(&data)) {
        return *text;
    }
    if (std::holds_alternative<std::nullptr_t>(data)) {
        return {};
    }
    return to_json();
}

// Arrays and objects recurse with no spaces, keeping members in stored order.
std::string TemplateValue::to_json() const {
    return std::visit(Overloaded{
                          [](std::nullptr_t) { return std::string("null"); },
                          [](bool value) { return std::string(value ? "true" : "false"); },
                          [](std::int64_t value) { return fmt::format("{}", value); },
                          [](double value) { return number_text(value); },
                          [](const std::string& value) { return quote_json(value); },
                          [](const TemplateArray& value) {
                              std::string out = "[";
                              for (std::size_t i = 0; i < value.size(); ++i) {
                                  out += (i == 0 ? "" : ",") + value[i].to_json();
                              }
                              return out + "]";
                          },
                          [](const TemplateObject& value) {
                              std::string out = "{";
                              for (std::size_t i = 0; i < value.size(); ++i) {
                                  out += (i == 0 ? "" : ",") + quote_json(value[i].first) + ":" +
                                         value[i].second.to_json();
                              }
                              return out + "}";
                          },
                      },
                      data);
}

// Example: 1 == 1.0 is true through the double comparison, while 1 == true is false because only
// one side is a number.
bool operator==(const TemplateValue& left, const TemplateValue& right) {
    double left_storage = 0;
    double right_storage = 0;
    const double* left_number = as_double(left, left_storage);
    const double* right_number = as_double(right, right_storage);
    if (left_number != nullptr || right_number != nullptr) {
        if (left_number == nullptr || right_number == nullptr) {
            return false;
        }
        // Two integers compare exactly, so distinct values above 2^53 that convert to the same
        // double stay unequal.
        if (left.data.index() == right.data.index() &&
            std::holds_alternative<std::int64_t>(left.data)) {
            return std::get<std::int64_t>(left.data) == std::get<std::int64_t>(right.data);
        }
        return *left_number == *right_number;
    }
    // Vectors compare element by element through this operator, so nested numbers also compare by
    // value and object members must stand in the same order.
    return left.data == right.data;
}

}  // namespace vemto::daemon::templating
