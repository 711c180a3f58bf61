#pragma once

// Typed reading on top of the pull reader, with the rules every message shares:
// - tags in front of an item are skipped, except where a reader says otherwise;
// - a record is a map (definite or not) whose keys are definite text or byte strings of at most
//   4096 bytes; unknown keys are skipped with their value, a known key may occur once, and the
//   first missing required field is reported after the map ends;
// - an enumeration is a bare text naming the variant, or a map of exactly one entry whose key
//   names it and whose value is its content;
// - a list is an array (definite or not) or a byte string whose bytes are the elements;
// - an optional value is absent when a null or undefined stands at its place.
// Entering a map, array or enumeration map takes one level of the reader's nesting budget.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vemto_lib/cbor/error.hpp"
#include "vemto_lib/cbor/reader.hpp"
#include "vemto_lib/cbor/value.hpp"
#include "vemto_lib/record/seen_fields.hpp"

namespace vemto_lib::cbor {

// Longest key, enumeration name or date-time text that is read.
inline constexpr std::size_t scratch_size = 4096;
// Advance reservation of a list is capped at this many bytes of elements.
inline constexpr std::size_t reservation_cap = 1 << 20;

// What was found, as "invalid type: {}, expected {}" names it: "integer `5`", "map", ...
std::string describe(const Header& head);

DecodeError invalid_type(const Header& found, std::string_view expected);
DecodeError invalid_type(std::string_view found, std::string_view expected);
DecodeError invalid_value(std::string_view found, std::string_view expected);
DecodeError invalid_length(std::size_t length, std::string_view expected);
DecodeError missing_field(std::string_view name);
DecodeError unknown_variant(std::string_view name, std::span<const std::string_view> names);
// The error for a byte of a byte string read as a list whose elements are not integers.
DecodeError byte_refused(std::uint8_t byte, std::string_view expected);

DecodeResult<Header> read_untagged_header(Reader& reader);

DecodeResult<std::uint64_t> read_unsigned(Reader& reader);
DecodeResult<std::int32_t> read_i32(Reader& reader);
DecodeResult<bool> read_bool(Reader& reader);
// A text string, definite or in chunks.
DecodeResult<std::string> read_text(Reader& reader);
// A definite text string of at most `scratch_size` bytes, viewed in place.
DecodeResult<std::string_view> read_short_text(Reader& reader, std::string_view expected);
// A record key or enumeration name: a definite text or byte string of at most `scratch_size` bytes.
DecodeResult<std::string_view> read_key(Reader& reader);

// Consumes a null or undefined standing at the value's place and reports whether it did.
DecodeResult<bool> read_absent(Reader& reader);

template <class ReadValue>
auto read_optional(Reader& reader, ReadValue&& read_value)
    -> DecodeResult<std::optional<typename std::invoke_result_t<ReadValue&, Reader&>::value_type>> {
    auto absent = read_absent(reader);
    if (!absent) {
        return std::unexpected(absent.error());
    }
    if (*absent) {
        return std::nullopt;
    }
    auto value = read_value(reader);
    if (!value) {
        return std::unexpected(value.error());
    }
    return std::move(*value);
}

// Runs `read_item` for each item of a container whose head was just read and whose level was
// entered, until its count is reached or its break is read.
template <class ReadItem>
DecodeResult<void> for_each_item(Reader& reader, const Header& container, ReadItem&& read_item) {
    if (!container.indefinite) {
        for (std::uint64_t i = 0; i < container.argument; ++i) {
            if (auto read = read_item(); !read) {
                return read;
            }
        }
        return {};
    }
    for (;;) {
        auto next = reader.peek_header();
        if (!next) {
            return std::unexpected(next.error());
        }
        if (next->kind == ItemKind::break_code) {
            (void)reader.read_header();
            return {};
        }
        if (auto read = read_item(); !read) {
            return read;
        }
    }
}

// `read_element` reads one element from the reader; `from_byte` turns one byte of a byte string
// into an element.
template <class T, class ReadElement, class FromByte>
DecodeResult<std::vector<T>> read_list(Reader& reader, ReadElement&& read_element,
                                       FromByte&& from_byte) {
    auto head = read_untagged_header(reader);
    if (!head) {
        return std::unexpected(head.error());
    }
    std::vector<T> list;
    if (head->kind == ItemKind::bytes) {
        std::string bytes;
        if (auto read = reader.append_string(*head, bytes); !read) {
            return std::unexpected(read.error());
        }
        list.reserve(bytes.size());
        for (char byte : bytes) {
            auto element = from_byte(static_cast<std::uint8_t>(byte));
            if (!element) {
                return std::unexpected(element.error());
            }
            list.push_back(std::move(*element));
        }
        return list;
    }
    if (head->kind != ItemKind::array) {
        return std::unexpected(invalid_type(*head, "array"));
    }
    if (auto entered = reader.enter(); !entered) {
        return std::unexpected(entered.error());
    }
    if (!head->indefinite) {
        list.reserve(std::min<std::uint64_t>(head->argument, reservation_cap / sizeof(T)));
    }
    auto read = for_each_item(reader, *head, [&]() -> DecodeResult<void> {
        auto element = read_element(reader);
        if (!element) {
            return std::unexpected(element.error());
        }
        list.push_back(std::move(*element));
        return {};
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    reader.leave();
    return list;
}

DecodeResult<std::vector<std::uint64_t>> read_unsigned_list(Reader& reader);
DecodeResult<std::vector<std::string>> read_text_list(Reader& reader);

// Reads a map of any length; `read_entry` reads one key and its value.
template <class ReadEntry>
DecodeResult<void> read_map(Reader& reader, ReadEntry&& read_entry) {
    auto head = read_untagged_header(reader);
    if (!head) {
        return std::unexpected(head.error());
    }
    if (head->kind != ItemKind::map) {
        return std::unexpected(invalid_type(*head, "map"));
    }
    if (auto entered = reader.enter(); !entered) {
        return entered;
    }
    if (auto read = for_each_item(reader, *head, [&] { return read_entry(reader); }); !read) {
        return read;
    }
    reader.leave();
    return {};
}

struct Field {
    std::string_view key;
    bool required = true;
};

// `read_field(index)` reads the value of fields[index] from the reader. A record has at most 64
// fields.
template <class ReadField>
DecodeResult<void> read_record_entries(Reader& reader, const Header& map_head,
                                       std::span<const Field> fields, ReadField&& read_field) {
    if (auto entered = reader.enter(); !entered) {
        return entered;
    }
    record::SeenFields seen;
    auto read = for_each_item(reader, map_head, [&]() -> DecodeResult<void> {
        auto key = read_key(reader);
        if (!key) {
            return std::unexpected(key.error());
        }
        for (std::size_t index = 0; index < fields.size(); ++index) {
            if (fields[index].key != *key) {
                continue;
            }
            if (auto duplicate = seen.mark(index, fields[index].key)) {
                return std::unexpected(DecodeError::semantic(std::nullopt, std::move(*duplicate)));
            }
            return read_field(index);
        }
        return reader.skip();
    });
    if (!read) {
        return read;
    }
    for (std::size_t index = 0; index < fields.size(); ++index) {
        if (fields[index].required && !seen.contains(index)) {
            return std::unexpected(missing_field(fields[index].key));
        }
    }
    reader.leave();
    return {};
}

template <class ReadField>
DecodeResult<void> read_record(Reader& reader, std::span<const Field> fields,
                               ReadField&& read_field) {
    auto head = read_untagged_header(reader);
    if (!head) {
        return std::unexpected(head.error());
    }
    if (head->kind != ItemKind::map) {
        return std::unexpected(invalid_type(*head, "map"));
    }
    return read_record_entries(reader, *head, fields, read_field);
}

// The content of an enumeration variant with fields: a map read as a record, or an array read by
// position (elements beyond the fields are not read). A tag in front is not skipped. `expected`
// names the variant, e.g. "struct variant EnvRequest::Set".
template <class ReadField>
DecodeResult<void> read_struct_variant(Reader& reader, std::string_view expected,
                                       std::span<const Field> fields, ReadField&& read_field) {
    auto head = reader.read_header();
    if (!head) {
        return std::unexpected(head.error());
    }
    if (head->kind == ItemKind::map) {
        return read_record_entries(reader, *head, fields, read_field);
    }
    if (head->kind != ItemKind::array) {
        return std::unexpected(invalid_type(*head, expected));
    }
    if (auto entered = reader.enter(); !entered) {
        return entered;
    }
    for (std::size_t index = 0; index < fields.size(); ++index) {
        bool ended = !head->indefinite && index >= head->argument;
        if (head->indefinite) {
            auto next = reader.peek_header();
            if (!next) {
                return std::unexpected(next.error());
            }
            ended = next->kind == ItemKind::break_code;
        }
        if (ended) {
            return std::unexpected(invalid_length(
                index,
                std::string(expected) + " with " + std::to_string(fields.size()) + " elements"));
        }
        if (auto read = read_field(index); !read) {
            return read;
        }
    }
    reader.leave();
    return {};
}

struct Variant {
    std::size_t index = 0;
    // Given as a one-entry map, whose level stays entered until end_variant.
    bool in_map = false;
};

// Reads the variant name of an enumeration; its content, if any, is read next.
DecodeResult<Variant> read_variant(Reader& reader, std::span<const std::string_view> names);
void end_variant(Reader& reader, const Variant& variant);

// Any well-formed item as a generic value; tags count against the nesting budget as well.
DecodeResult<Value> read_value(Reader& reader);
DecodeResult<Value> decode_value(std::span<const std::uint8_t> payload);

// Whether decode_value would succeed, with the error it would give, but without building the
// value: a generic value takes many times the bytes it was read from.
DecodeResult<void> check_value(std::span<const std::uint8_t> payload);

}  // namespace vemto_lib::cbor
