#pragma once

// A record is described once: its fields in the order they are written, each with its key, its
// member and how the debug text shows it. An enumeration is described once by the names of its
// variants, in the order of its alternatives. Every text or binary form of a record walks the same
// description, so a field cannot be added to one form and forgotten in another, and the size of a
// written map is the number of fields described.
//
// A type takes part by providing, in its own namespace (found through the type_identity argument):
//   constexpr auto describe(std::type_identity<Record>)        a record (see `describe_record`)
//   constexpr auto variant_names(std::type_identity<Enum>)     an enumeration (see `Variants`)
// An enumeration is either a C++ enum with variants 0..n-1, or a struct whose `variant` member is a
// std::variant. Its alternatives are unit variants (empty structs), struct variants (described
// records) or newtype variants (a struct of one member, the payload).

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vemto_lib/format/debug.hpp"

namespace vemto_lib::record {

// How a field shows in the debug text.
enum class Debug : std::uint8_t {
    shown,
    // The field's name with the quoted `hidden_text` in place of a value that can hold a secret.
    hidden,
    omitted,
    // Shown, but after all other fields: where the debug text's order is older than the record's.
    last,
};

inline constexpr std::string_view hidden_text = "hidden";

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class T>
inline constexpr bool is_vector = false;
template <class T, class A>
inline constexpr bool is_vector<std::vector<T, A>> = true;

template <class T>
inline constexpr bool is_map = false;
template <class K, class V, class C, class A>
inline constexpr bool is_map<std::map<K, V, C, A>> = true;

template <class T>
inline constexpr bool is_unique_ptr = false;
template <class T>
inline constexpr bool is_unique_ptr<std::unique_ptr<T>> = true;

template <class Record, class Value>
struct Field {
    using value_type = Value;
    static constexpr bool required = !is_optional<Value>;

    std::string_view key;
    Value Record::*member;
    Debug debug = Debug::shown;
    // The name in the debug text where it differs from the key.
    std::string_view debug_name{};

    std::string_view debug_label() const { return debug_name.empty() ? key : debug_name; }
};

template <class Record, class Value>
constexpr Field<Record, Value> field(std::string_view key, Value Record::*member,
                                     Debug debug = Debug::shown, std::string_view debug_name = {}) {
    return {key, member, debug, debug_name};
}

template <class... Fields>
struct Description {
    // The record's type name: the debug text's title and the name errors give it.
    std::string_view name;
    std::tuple<Fields...> fields;
};

template <class... Fields>
constexpr Description<Fields...> describe_record(std::string_view name, Fields... fields) {
    return {name, {fields...}};
}

template <std::size_t N>
struct Variants {
    // The enumeration's type name, as errors give it.
    std::string_view name;
    std::array<std::string_view, N> names;
};

template <class T>
concept Described = requires {
    describe(std::type_identity<T>{});
};

template <class T>
concept Enumeration = requires {
    variant_names(std::type_identity<T>{});
};

// Held as a constant, so that walking the fields compiles to direct member accesses.
template <class T>
inline constexpr auto description = describe(std::type_identity<T>{});

template <class T>
constexpr const auto& description_of() {
    return description<T>;
}

template <class T>
constexpr auto variants_of() {
    return variant_names(std::type_identity<T>{});
}

template <class Record>
inline constexpr std::size_t field_count =
    std::tuple_size_v<decltype(description_of<Record>().fields)>;

// Calls `visit(field)` for each field of `Record`, in order.
template <class Record, class Visit>
constexpr void for_each_field(Visit&& visit) {
    std::apply([&](const auto&... fields) { (visit(fields), ...); },
               description_of<Record>().fields);
}

// The keys of `Record`'s fields, in order.
template <class Record>
constexpr auto field_keys() {
    std::array<std::string_view, field_count<Record>> keys{};
    std::size_t index = 0;
    for_each_field<Record>([&](const auto& field) { keys[index++] = field.key; });
    return keys;
}

// Bit i set: field i of `Record` is optional and may be absent.
template <class Record>
constexpr std::uint64_t optional_field_bits() {
    std::uint64_t bits = 0;
    std::size_t index = 0;
    for_each_field<Record>([&](const auto& field) {
        if (!field.required) {
            bits |= std::uint64_t{1} << index;
        }
        ++index;
    });
    return bits;
}

// Calls `visit(field)` for the field at `index`.
template <class Record, class Visit>
constexpr void visit_field(std::size_t index, Visit&& visit) {
    std::size_t position = 0;
    for_each_field<Record>([&](const auto& field) {
        if (position++ == index) {
            visit(field);
        }
    });
}

// The name of an enumeration value's variant.
template <Enumeration E>
std::string_view variant_name(const E& value) {
    constexpr auto names = variants_of<E>().names;
    if constexpr (std::is_enum_v<E>) {
        return names[static_cast<std::size_t>(value)];
    } else {
        return names[value.variant.index()];
    }
}

// The position of `A` among the alternatives, or their count when it is none of them.
template <class A, class... Alternatives>
constexpr std::size_t alternative_index(std::type_identity<std::variant<Alternatives...>>) {
    constexpr bool matches[] = {std::is_same_v<A, Alternatives>...};
    for (std::size_t index = 0; index < sizeof...(Alternatives); ++index) {
        if (matches[index]) {
            return index;
        }
    }
    return sizeof...(Alternatives);
}

// The name of the variant of `E` whose alternative is `A`.
template <Enumeration E, class A>
constexpr std::string_view alternative_name() {
    constexpr std::size_t index =
        alternative_index<A>(std::type_identity<decltype(std::declval<E>().variant)>{});
    static_assert(index < variants_of<E>().names.size(), "not an alternative of the enumeration");
    return variants_of<E>().names[index];
}

// The alternatives of a newtype variant hold one member, their payload.
template <class Alternative>
const auto& payload_of(const Alternative& alternative) {
    const auto& [payload] = alternative;
    return payload;
}

template <class Alternative>
using payload_type = std::decay_t<decltype(payload_of(std::declval<const Alternative&>()))>;

template <class T>
const T& pointee(const T& value) {
    return value;
}

template <class T>
const T& pointee(const std::unique_ptr<T>& value) {
    return *value;
}

// The fields of a record under `title`.
template <Described Record>
void write_record_debug(format::DebugWriter& w, std::string_view title, const Record& value) {
    w.begin_record(title);
    const auto write_fields = [&](bool last) {
        for_each_field<Record>([&](const auto& field) {
            if (field.debug == Debug::omitted || (field.debug == Debug::last) != last) {
                return;
            }
            w.field(field.debug_label());
            if (field.debug == Debug::hidden) {
                w.value(hidden_text);
            } else {
                w.value(pointee(value.*field.member));
            }
        });
    };
    write_fields(false);
    write_fields(true);
    w.end_record();
}

template <Described Record>
void write_record_debug(format::DebugWriter& w, const Record& value) {
    write_record_debug(w, description_of<Record>().name, value);
}

// A unit variant is its bare name, a struct variant a record under its name, a newtype variant
// its name with the payload in parentheses.
template <Enumeration E>
void write_enumeration_debug(format::DebugWriter& w, const E& value) {
    const std::string_view name = variant_name(value);
    if constexpr (std::is_enum_v<E>) {
        w.raw(name);
    } else {
        std::visit(
            [&](const auto& alternative) {
                using A = std::decay_t<decltype(alternative)>;
                if constexpr (std::is_empty_v<A>) {
                    w.raw(name);
                } else if constexpr (Described<A>) {
                    write_record_debug(w, name, alternative);
                } else {
                    format::write_variant(w, name, payload_of(alternative));
                }
            },
            value.variant);
    }
}

}  // namespace vemto_lib::record
