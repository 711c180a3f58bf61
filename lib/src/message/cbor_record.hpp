/*
 * Encoder walks a value by its static type and writes it through cbor::Writer, recursing into
 * optionals, vectors, maps, enumerations and described records. read_value mirrors that dispatch
 * with cbor decode helpers. Records depend on the order of record::for_each_field in two ways: it
 * gives the order of the written map, and it gives the Field table whose indexes read_fields
 * resolves with visit_field. Paths that are not valid UTF-8 are still written, and the encoder
 * records this in a flag callers check after writing.
 */
#pragma once

// The CBOR form of described records and enumerations (see record/description.hpp): a record is a
// map of its fields in order, an optional value absent is null, a unit variant is its bare name and
// any other variant a map of one entry from its name to its content. Reading follows the rules of
// cbor/decode.hpp.

#include <filesystem>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "message/date_time_field.hpp"
#include "record/description.hpp"
#include "vemto_lib/cbor/decode.hpp"
#include "vemto_lib/cbor/writer.hpp"
#include "vemto_lib/text/utf8.hpp"

namespace vemto_lib::message::cbor_record {

using record::is_map;
using record::is_vector;

// ---------------------------------------------------------------------------------------------
// Writing

class Encoder {
  public:
    // Holds only a reference, so the writer must outlive the encoder.
    explicit Encoder(cbor::Writer& out) : out_(out) {}

    // Paths are written as they are; whether one was not valid UTF-8 is asked afterwards.
    bool found_invalid_path() const { return invalid_path_; }

    // Alternative `A` of `E` with a payload held elsewhere: the bytes of an `E` holding it,
    // without building one.
    template <class E, class A, class Payload>
    void newtype_variant(const Payload& payload) {
        // Writes the same one-entry map that enumeration writes for a newtype alternative, taking
        // the name from alternative_name.
        newtype_variant(record::alternative_name<E, A>(), payload);
    }

    template <class T>
    void value(const T& v) {
        // bool comes before the unsigned test because std::is_unsigned_v<bool> is true.
        if constexpr (std::is_same_v<T, bool>) {
            out_.boolean(v);
        } else if constexpr (std::is_unsigned_v<T>) {
            out_.unsigned_integer(v);
        } else if constexpr (std::is_signed_v<T>) {
            out_.signed_integer(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
            out_.text(v);
        } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
            path(v);
        } else if constexpr (std::is_same_v<T, time::DateTime>) {
            write_date_time(out_, v);
        } else if constexpr (record::is_optional<T>) {
            // An absent value is written as null, and a present one as its bare content, with no
            // wrapper.
            if (v) {
                value(*v);
            } else {
                out_.null();
            }
        } else if constexpr (is_vector<T>) {
            out_.array(v.size());
            for (const auto& element : v) {
                value(element);
            }
        } else if constexpr (is_map<T>) {
            // Writes the entry count and then, for each pair in the map's iteration order, the key
            // followed by its entry.
            out_.map(v.size());
            for (const auto& [key, entry] : v) {
                value(key);
                value(entry);
            }
        } else if constexpr (record::Enumeration<T>) {
            enumeration(v);
        } else {
            static_assert(record::Described<T>, "a value without a CBOR form");
            record(v);
        }
    }

  private:
    template <class Record>
    void record(const Record& v) {
        // Writes the field count, then each field's key text and the value of its member through
        // record::pointee.
        out_.map(record::field_count<Record>);
        record::for_each_field<Record>([&](const auto& field) {
            out_.text(field.key);
            value(record::pointee(v.*field.member));
        });
    }

    template <class E>
    void enumeration(const E& v) {
        // A plain enum is its name as text. For a variant, an empty alternative is its bare name,
        // a described one is a one-entry map from the name to its record map, and anything else is
        // a newtype map.
        const std::string_view name = record::variant_name(v);
        if constexpr (std::is_enum_v<E>) {
            out_.text(name);
        } else {
            std::visit(
                [&](const auto& alternative) {
                    using A = std::decay_t<decltype(alternative)>;
                    if constexpr (std::is_empty_v<A>) {
                        out_.text(name);
                    } else if constexpr (record::Described<A>) {
                        out_.map(1);
                        out_.text(name);
                        record(alternative);
                    } else {
                        newtype_variant(name, record::payload_of(alternative));
                    }
                },
                v.variant);
        }
    }

    template <class Payload>
    void newtype_variant(std::string_view name, const Payload& payload) {
        out_.map(1);
        out_.text(name);
        value(payload);
    }

    void path(const std::filesystem::path& v) {
        const std::string& native = v.native();
        // The bytes are written even when the check fails. The flag is only ever set, never
        // cleared, so it covers every path written so far.
        if (!text::is_valid_utf8(native)) {
            invalid_path_ = true;
        }
        out_.text(native);
    }

    cbor::Writer& out_;
    bool invalid_path_ = false;
};

// ---------------------------------------------------------------------------------------------
// Reading

template <class T>
cbor::DecodeResult<T> read_value(cbor::Reader& reader);

// Passes an error through unchanged; otherwise it builds T from the decoded U, such as a path from
// a string.
template <class T, class U>
cbor::DecodeResult<T> converted(cbor::DecodeResult<U> value) {
    if (!value) {
        return std::unexpected(std::move(value).error());
    }
    return T(std::move(*value));
}

template <class Record>
constexpr auto record_fields() {
    // Built in field order, so an entry's position is the same index that visit_field takes.
    std::array<cbor::Field, record::field_count<Record>> fields{};
    std::size_t index = 0;
    record::for_each_field<Record>([&](const auto& field) {
        fields[index++] = cbor::Field{field.key, field.required};
    });
    return fields;
}

// Reads the fields of `Record` through `read_fields(fields, read_field)`, the way the record stands
// in the message: as a map, or as the content of a struct variant.
template <class Record, class ReadFields>
cbor::DecodeResult<Record> read_fields(cbor::Reader& reader, ReadFields&& read_fields) {
    // Being static constexpr, the table is built once for each Record type.
    static constexpr auto fields = record_fields<Record>();
    Record out;
    // Called with the index of each field found in the input, it reads the value into out.
    // visit_field's callback returns nothing, so a failure reaches the caller through result.
    // Fields never read keep the value of a default-constructed Record.
    auto read = read_fields(std::span<const cbor::Field>(fields), [&](std::size_t index) {
        cbor::DecodeResult<void> result;
        record::visit_field<Record>(index, [&](const auto& field) {
            using Value = typename std::decay_t<decltype(field)>::value_type;
            auto value = read_value<Value>(reader);
            if (value) {
                out.*field.member = std::move(*value);
            } else {
                result = std::unexpected(std::move(value).error());
            }
        });
        return result;
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    return out;
}

template <class Record>
cbor::DecodeResult<Record> read_record(cbor::Reader& reader) {
    // A plain record stands as its own map, which cbor::read_record decodes against the field
    // table.
    return read_fields<Record>(reader, [&](std::span<const cbor::Field> fields, auto&& read_field) {
        return cbor::read_record(reader, fields, read_field);
    });
}

template <class E, class A>
cbor::DecodeResult<E> read_alternative(cbor::Reader& reader) {
    // Mirrors the three forms in Encoder::enumeration: a bare name, a struct variant, or a newtype
    // payload. The expected text is built once per alternative and passed to read_struct_variant.
    if constexpr (std::is_empty_v<A>) {
        return E{A{}};
    } else if constexpr (record::Described<A>) {
        static const std::string expected = "struct variant " +
                                            std::string(record::variants_of<E>().name) +
                                            "::" + std::string(record::description_of<A>().name);
        auto content =
            read_fields<A>(reader, [&](std::span<const cbor::Field> fields, auto&& read_field) {
                return cbor::read_struct_variant(reader, expected, fields, read_field);
            });
        if (!content) {
            return std::unexpected(std::move(content).error());
        }
        return E{std::move(*content)};
    } else {
        auto payload = read_value<record::payload_type<A>>(reader);
        if (!payload) {
            return std::unexpected(std::move(payload).error());
        }
        return E{A{std::move(*payload)}};
    }
}

template <class E, std::size_t... I>
cbor::DecodeResult<E> read_alternative_at(cbor::Reader& reader, std::size_t index,
                                          std::index_sequence<I...>) {
    using Read = cbor::DecodeResult<E> (*)(cbor::Reader&);
    // Holds one reader per alternative in variant order, indexed at run time by the position
    // read_variant matched. The index must be below the number of alternatives.
    static constexpr Read readers[] = {
        &read_alternative<E, std::variant_alternative_t<I, decltype(E::variant)>>...};
    return readers[index](reader);
}

template <class E>
cbor::DecodeResult<E> read_enumeration(cbor::Reader& reader) {
    // For a plain enum, the matched name's position becomes the enumerator's value through the
    // cast.
    static constexpr auto names = record::variants_of<E>().names;
    auto variant = cbor::read_variant(reader, names);
    if (!variant) {
        return std::unexpected(variant.error());
    }
    auto value = [&]() -> cbor::DecodeResult<E> {
        if constexpr (std::is_enum_v<E>) {
            return static_cast<E>(variant->index);
        } else {
            return read_alternative_at<E>(
                reader, variant->index,
                std::make_index_sequence<std::variant_size_v<decltype(E::variant)>>());
        }
    }();
    if (value) {
        // The variant is closed only after its content has been read.
        cbor::end_variant(reader, *variant);
    }
    return value;
}

// A list of records, where a byte string (whose bytes would be the elements) is refused.
template <class Record>
cbor::DecodeResult<std::vector<Record>> read_record_list(cbor::Reader& reader) {
    // Builds the name used when a byte string is refused as this list, once for each Record type.
    static const std::string expected =
        "struct " + std::string(record::description_of<Record>().name);
    return cbor::read_list<Record>(reader, read_value<Record>,
                                   [](std::uint8_t byte) -> cbor::DecodeResult<Record> {
                                       return std::unexpected(cbor::byte_refused(byte, expected));
                                   });
}

template <class Map>
cbor::DecodeResult<Map> read_map_value(cbor::Reader& reader) {
    Map map;
    // Each entry is a key followed by its value. insert_or_assign means a repeated key keeps the
    // last value read.
    auto read = cbor::read_map(reader, [&](cbor::Reader& r) -> cbor::DecodeResult<void> {
        auto key = read_value<typename Map::key_type>(r);
        if (!key) {
            return std::unexpected(key.error());
        }
        auto value = read_value<typename Map::mapped_type>(r);
        if (!value) {
            return std::unexpected(value.error());
        }
        map.insert_or_assign(std::move(*key), std::move(*value));
        return {};
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    return map;
}

template <class T>
cbor::DecodeResult<T> read_value(cbor::Reader& reader) {
    // Only std::uint64_t and std::int32_t integers have readers. Vectors other than those of
    // std::uint64_t or std::string are read as lists of records.
    if constexpr (std::is_same_v<T, bool>) {
        return cbor::read_bool(reader);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return cbor::read_unsigned(reader);
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return cbor::read_i32(reader);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return cbor::read_text(reader);
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
        return converted<T>(cbor::read_text(reader));
    } else if constexpr (std::is_same_v<T, time::DateTime>) {
        return read_date_time(reader);
    } else if constexpr (record::is_optional<T>) {
        return cbor::read_optional(reader, read_value<typename T::value_type>);
    } else if constexpr (std::is_same_v<T, std::vector<std::uint64_t>>) {
        return cbor::read_unsigned_list(reader);
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        return cbor::read_text_list(reader);
    } else if constexpr (is_vector<T>) {
        return read_record_list<typename T::value_type>(reader);
    } else if constexpr (is_map<T>) {
        return read_map_value<T>(reader);
    } else if constexpr (record::Enumeration<T>) {
        return read_enumeration<T>(reader);
    } else {
        static_assert(record::Described<T>, "a value without a CBOR form");
        return read_record<T>(reader);
    }
}

}  // namespace vemto_lib::message::cbor_record
