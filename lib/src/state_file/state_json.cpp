#include "vemto_lib/state_file/state_json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "task/descriptions.hpp"
#include "vemto_lib/json/writer.hpp"
#include "vemto_lib/record/seen_fields.hpp"
#include "vemto_lib/text/utf8.hpp"

// The document follows the task model's descriptions: a record is an object of its fields in
// order, an optional value absent is null, a unit variant is its bare name and any other variant
// an object of one member from its name to its content. Every record, variant and field is known
// at compile time, so each is written with its keys and punctuation as constant text.
namespace vemto_lib::state_file {
namespace {

using json::Reader;
using json::ReadResult;
using json::ValueKind;
using task::DateTime;
using task::State;
using task::TaskStatus;

using record::is_map;
using record::is_unique_ptr;
using record::is_vector;


template <class Record, std::size_t I>
constexpr const auto& field_at() {
    return std::get<I>(record::description_of<Record>().fields);
}

template <class Record>
using field_indices = std::make_index_sequence<record::field_count<Record>>;

// Text joined at compile time.
template <std::size_t Size>
struct ConstantText {
    std::array<char, Size> bytes{};
    constexpr std::string_view view() const { return {bytes.data(), Size}; }
};

template <std::size_t Size, class... Parts>
constexpr ConstantText<Size> join(Parts... parts) {
    ConstantText<Size> text;
    std::size_t at = 0;
    ((std::copy(std::string_view(parts).begin(), std::string_view(parts).end(),
                text.bytes.begin() + static_cast<std::ptrdiff_t>(at)),
      at += std::string_view(parts).size()),
     ...);
    return text;
}

// `{"key":` ahead of a record's first field, `,"key":` ahead of the others.
template <class Record, std::size_t I>
inline constexpr auto field_opening = [] {
    constexpr std::string_view key = field_at<Record, I>().key;
    return join<key.size() + 4>(I == 0 ? "{\"" : ",\"", key, "\":");
}();

// `{"Name":` ahead of a variant's content, and `"Name"` for a unit variant.
template <class E, std::size_t I>
inline constexpr auto variant_opening = [] {
    constexpr std::string_view name = record::variants_of<E>().names[I];
    return join<name.size() + 4>("{\"", name, "\":");
}();

template <class E, std::size_t I>
inline constexpr auto variant_bare = [] {
    constexpr std::string_view name = record::variants_of<E>().names[I];
    return join<name.size() + 2>("\"", name, "\"");
}();

// The names a reader reports a record under: "struct Task", "struct variant TaskStatus::Done".
template <class Record>
inline constexpr auto record_title = [] {
    constexpr std::string_view name = record::description_of<Record>().name;
    return join<name.size() + 7>("struct ", name);
}();

template <class E, class Alternative>
inline constexpr auto variant_title = [] {
    constexpr std::string_view owner = record::variants_of<E>().name;
    constexpr std::string_view name = record::description_of<Alternative>().name;
    return join<owner.size() + name.size() + 17>("struct variant ", owner, "::", name);
}();

// ---------------------------------------------------------------------------------------------
// Writing

class Writer {
  public:
    explicit Writer(std::string& out) : out_(out) {}

    bool found_invalid_path() const { return invalid_path_; }

    // Flattened: left to itself the compiler keeps the many small appends out of line, which
    // made this writer slower than one written by hand.
    template <class T>
    [[gnu::flatten]] void value(const T& v) {
        if constexpr (std::is_unsigned_v<T>) {
            json::append_unsigned(out_, v);
        } else if constexpr (std::is_signed_v<T>) {
            json::append_signed(out_, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
            json::append_string(out_, v);
        } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
            invalid_path_ = invalid_path_ || !text::is_valid_utf8(v.native());
            json::append_string(out_, v.native());
        } else if constexpr (std::is_same_v<T, DateTime>) {
            json::append_written(out_, DateTime::max_text_size + 2, [&v](char* at) {
                *at = '"';
                at = v.write_rfc3339(at + 1);
                *at = '"';
                return at + 1;
            });
        } else if constexpr (record::is_optional<T>) {
            if (v) {
                value(*v);
            } else {
                json::append_raw(out_, "null");
            }
        } else if constexpr (is_vector<T>) {
            out_.push_back('[');
            for (std::size_t index = 0; index < v.size(); ++index) {
                if (index != 0) {
                    out_.push_back(',');
                }
                value(v[index]);
            }
            out_.push_back(']');
        } else if constexpr (is_map<T>) {
            map(v);
        } else if constexpr (std::is_enum_v<T>) {
            unit_variant(v, std::make_index_sequence<record::variants_of<T>().names.size()>());
        } else if constexpr (record::Enumeration<T>) {
            variant(v, std::make_index_sequence<std::variant_size_v<decltype(T::variant)>>());
        } else {
            static_assert(record::Described<T>, "a value without a JSON form");
            fields(v, field_indices<T>());
        }
    }

  private:
    template <class Record, std::size_t... I>
    void fields(const Record& v, std::index_sequence<I...>) {
        ((json::append_raw(out_, field_opening<Record, I>.view()),
          value(record::pointee(v.*field_at<Record, I>().member))),
         ...);
        out_.push_back('}');
    }

    template <class Map>
    void map(const Map& v) {
        out_.push_back('{');
        bool first = true;
        for (const auto& [key, entry] : v) {
            if (!std::exchange(first, false)) {
                out_.push_back(',');
            }
            if constexpr (std::is_integral_v<typename Map::key_type>) {
                out_.push_back('"');
                json::append_unsigned(out_, key);
                json::append_raw(out_, "\":");
            } else {
                json::append_string(out_, key);
                out_.push_back(':');
            }
            value(entry);
        }
        out_.push_back('}');
    }

    template <class E, std::size_t... I>
    void unit_variant(E v, std::index_sequence<I...>) {
        (void)((static_cast<std::size_t>(v) == I &&
                (json::append_raw(out_, variant_bare<E, I>.view()), true)) ||
               ...);
    }

    template <class E, std::size_t... I>
    void variant(const E& v, std::index_sequence<I...>) {
        (void)((v.variant.index() == I && (alternative<E, I>(*std::get_if<I>(&v.variant)), true)) ||
               ...);
    }

    template <class E, std::size_t I, class Alternative>
    void alternative(const Alternative& v) {
        if constexpr (std::is_empty_v<Alternative>) {
            json::append_raw(out_, variant_bare<E, I>.view());
        } else {
            json::append_raw(out_, variant_opening<E, I>.view());
            if constexpr (record::Described<Alternative>) {
                value(v);
            } else {
                value(record::payload_of(v));
            }
            out_.push_back('}');
        }
    }

    std::string& out_;
    bool invalid_path_ = false;
};

// Room for the whole document, so that writing it does not copy it again and again as it grows:
// the texts, containers and fields' keys are counted, each other value at a generous size.
template <class T>
std::size_t estimated_size(const T& v) {
    constexpr std::size_t scalar_size = 40;  // numbers, date-times and null
    if constexpr (std::is_same_v<T, std::string>) {
        return v.size() + 2;
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
        return v.native().size() + 2;
    } else if constexpr (is_vector<T> || is_map<T>) {
        std::size_t size = 2;
        for (const auto& element : v) {
            if constexpr (is_map<T>) {
                size += estimated_size(element.first) + estimated_size(element.second) + 2;
            } else {
                size += estimated_size(element) + 1;
            }
        }
        return size;
    } else if constexpr (record::is_optional<T>) {
        return v ? estimated_size(*v) : scalar_size;
    } else if constexpr (record::Enumeration<T>) {
        return 4 * scalar_size;  // a status with its times, or a bare name
    } else if constexpr (record::Described<T>) {
        std::size_t size = 1;
        record::for_each_field<T>([&](const auto& field) {
            size += field.key.size() + 4 + estimated_size(record::pointee(v.*field.member));
        });
        return size;
    } else {
        return scalar_size;
    }
}

}  // namespace

void write_task_status_json(std::string& out, const TaskStatus& status) {
    Writer(out).value(status);
}

std::expected<std::string, std::string> write_state_json(const State& state) {
    std::string out;
    out.reserve(estimated_size(state));
    Writer writer(out);
    writer.value(state);
    if (writer.found_invalid_path()) {
        return std::unexpected("path contains invalid UTF-8 characters");
    }
    return out;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Reading

template <typename T>
std::unexpected<json::ReadError> fail(const ReadResult<T>& result) {
    return std::unexpected(result.error());
}

std::unexpected<json::ReadError> fail_at(const Reader& reader, std::string message) {
    return std::unexpected(reader.error(std::move(message)));
}

// A record's field names in order, with the name its errors give it.
struct RecordShape {
    std::string_view title;
    std::span<const std::string_view> fields;
    std::uint64_t optional_fields = 0;  // bit i set: field i may be absent
};

template <class Record>
inline constexpr auto record_keys = record::field_keys<Record>();

template <class Record>
constexpr RecordShape shape_of(std::string_view title) {
    return {title, record_keys<Record>, record::optional_field_bits<Record>()};
}

// Reads a record given as an object or as an array of all its fields; `read_field(i)` reads the
// value of field i.
template <typename ReadField>
ReadResult<void> read_record(Reader& reader, const RecordShape& shape, ReadField&& read_field) {
    const auto kind = reader.peek();
    if (!kind) {
        return fail(kind);
    }
    if (*kind == ValueKind::array) {
        if (auto opened = reader.begin_array(); !opened) {
            return opened;
        }
        for (std::size_t index = 0; index < shape.fields.size(); ++index) {
            const auto more = reader.next_element();
            if (!more) {
                return fail(more);
            }
            if (!*more) {
                const std::size_t count = shape.fields.size();
                return fail_at(reader, fmt::format("invalid length {}, expected {} with {} element{}",
                                                   index, shape.title, count, count == 1 ? "" : "s"));
            }
            if (auto field = read_field(index); !field) {
                return field;
            }
        }
        const auto more = reader.next_element();
        if (!more) {
            return fail(more);
        }
        if (*more) {
            return fail_at(reader, "trailing characters");
        }
        return {};
    }
    if (*kind != ValueKind::object) {
        return std::unexpected(reader.invalid_type(shape.title));
    }
    if (auto opened = reader.begin_object(); !opened) {
        return opened;
    }
    record::SeenFields seen;
    std::size_t next_in_order = 0;
    for (;;) {
        // Records are mostly written in field order, so the field after the last one comes first.
        const bool more_in_order = next_in_order < shape.fields.size();
        const auto key = reader.next_key(more_in_order ? shape.fields[next_in_order] : "");
        if (!key) {
            return fail(key);
        }
        if (!*key) {
            break;
        }
        const auto found = more_in_order && shape.fields[next_in_order] == **key
                               ? shape.fields.begin() + next_in_order
                               : std::find(shape.fields.begin(), shape.fields.end(), **key);
        if (found == shape.fields.end()) {
            if (auto skipped = reader.skip(); !skipped) {
                return skipped;
            }
            continue;
        }
        const auto index = static_cast<std::size_t>(found - shape.fields.begin());
        if (auto duplicate = seen.mark(index, *found)) {
            return fail_at(reader, std::move(*duplicate));
        }
        next_in_order = index + 1;
        if (auto field = read_field(index); !field) {
            return field;
        }
    }
    for (std::size_t index = 0; index < shape.fields.size(); ++index) {
        if ((shape.optional_fields & std::uint64_t{1} << index) == 0 && !seen.contains(index)) {
            return fail_at(reader, record::missing_field_text(shape.fields[index]));
        }
    }
    return {};
}

// Variant names ---------------------------------------------------------------------------------

std::string one_of_names(std::span<const std::string_view> names) {
    std::string text = "one of ";
    for (std::size_t index = 0; index < names.size(); ++index) {
        text += fmt::format("{}`{}`", index == 0 ? "" : ", ", names[index]);
    }
    return text;
}

// Reads the `{"Name": ...` of an externally tagged variant given as an object, leaving the
// reader at the payload; nothing when the value is a bare string, whose name is then given.
struct VariantStart {
    std::size_t index;
    bool bare;
};

ReadResult<VariantStart> read_variant_start(Reader& reader, std::span<const std::string_view> names,
                                            std::string_view enum_name) {
    const auto kind = reader.peek();
    if (!kind) {
        return fail(kind);
    }
    const bool bare = *kind == ValueKind::string;
    if (!bare && *kind != ValueKind::object) {
        return std::unexpected(reader.invalid_type(fmt::format("enum {}", enum_name)));
    }
    std::optional<std::string_view> name;
    if (bare) {
        const auto text = reader.string();
        if (!text) {
            return fail(text);
        }
        name = *text;
    } else {
        if (auto opened = reader.begin_object(); !opened) {
            return fail(opened);
        }
        const auto key = reader.next_key();
        if (!key) {
            return fail(key);
        }
        if (!*key) {
            return fail_at(reader, fmt::format("invalid length 0, expected enum {}", enum_name));
        }
        name = **key;
    }
    const auto found = std::find(names.begin(), names.end(), *name);
    if (found == names.end()) {
        return fail_at(reader, fmt::format("unknown variant `{}`, expected {}", *name,
                                           one_of_names(names)));
    }
    return VariantStart{static_cast<std::size_t>(found - names.begin()), bare};
}

// The null payload of a variant without fields, given as {"Name": null}, and the object's end.
ReadResult<void> read_unit_payload(Reader& reader) {
    const auto null = reader.null();
    if (!null) {
        return fail(null);
    }
    if (!*null) {
        return std::unexpected(reader.invalid_type("unit"));
    }
    return reader.end_object();
}

// Values --------------------------------------------------------------------------------------

template <class T>
ReadResult<void> read_into(Reader& reader, T& target);

template <class E>
ReadResult<void> read_enumeration_into(Reader& reader, E& target);

template <class Record, std::size_t I>
ReadResult<void> read_field_into(Reader& reader, Record& target) {
    return read_into(reader, target.*field_at<Record, I>().member);
}

// One reader per field, chosen by the field's index in a single jump.
template <class Record, std::size_t... I>
constexpr auto field_readers(std::index_sequence<I...>) {
    using Read = ReadResult<void> (*)(Reader&, Record&);
    return std::array<Read, sizeof...(I)>{&read_field_into<Record, I>...};
}

// Reads the fields of `Record` into `target`, which starts as a default or placeholder record.
template <class Record>
ReadResult<void> read_record_into(Reader& reader, Record& target, std::string_view title) {
    static constexpr auto readers = field_readers<Record>(field_indices<Record>());
    return read_record(reader, shape_of<Record>(title),
                       [&](std::size_t index) { return readers[index](reader, target); });
}

ReadResult<DateTime> read_date_time(Reader& reader) {
    const auto text = reader.string("a formatted date and time string");
    if (!text) {
        return fail(text);
    }
    const auto parsed = DateTime::parse(*text, time::DateTimeSyntax::lenient);
    if (!parsed) {
        return fail_at(reader, std::string(parsed.error()));
    }
    return parsed->to_local();
}

// Flattened for the same reason as the writer: a task's reading is then one function.
template <class Map>
[[gnu::flatten]] ReadResult<void> read_map_into(Reader& reader, Map& target) {
    if (auto opened = reader.begin_object(); !opened) {
        return opened;
    }
    target.clear();
    for (;;) {
        const auto next = reader.next_key();
        if (!next) {
            return fail(next);
        }
        if (!*next) {
            return {};
        }
        typename Map::key_type key{};
        if constexpr (std::is_integral_v<typename Map::key_type>) {
            const std::string_view digits = **next;
            const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), key);
            if (digits.empty() || parsed.ec != std::errc() ||
                parsed.ptr != digits.data() + digits.size()) {
                return fail_at(reader,
                               fmt::format("invalid value: string \"{}\", expected u64", digits));
            }
        } else {
            // Copied, since reading the value may reuse the reader's buffer.
            key.assign(**next);
        }
        // Entries usually come in key order: with the end as its hint, each is placed in constant
        // time. The value is read in place; a later duplicate key starts over.
        const std::size_t count = target.size();
        auto& entry = target.try_emplace(target.end(), std::move(key))->second;
        if (target.size() == count) {
            entry = typename Map::mapped_type{};
        }
        if (auto read = read_into(reader, entry); !read) {
            return read;
        }
    }
}

template <class T>
ReadResult<void> read_into(Reader& reader, T& target) {
    const auto assign = [&target](auto read) -> ReadResult<void> {
        if (!read) {
            return fail(read);
        }
        target = std::move(*read);
        return {};
    };
    if constexpr (std::is_same_v<T, std::uint64_t>) {
        return assign(reader.u64());
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return assign(reader.i32());
    } else if constexpr (std::is_same_v<T, std::string>) {
        const auto text = reader.string();
        if (!text) {
            return fail(text);
        }
        target.assign(*text);
        return {};
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
        std::string text;
        if (auto read = read_into(reader, text); !read) {
            return read;
        }
        target = std::move(text);
        return {};
    } else if constexpr (std::is_same_v<T, DateTime>) {
        return assign(read_date_time(reader));
    } else if constexpr (is_unique_ptr<T>) {
        return read_into(reader, *target);
    } else if constexpr (record::is_optional<T>) {
        const auto null = reader.null();
        if (!null) {
            return fail(null);
        }
        if (*null) {
            target.reset();
            return {};
        }
        return read_into(reader, target.emplace());
    } else if constexpr (is_vector<T>) {
        if (auto opened = reader.begin_array(); !opened) {
            return opened;
        }
        target.clear();
        for (;;) {
            const auto more = reader.next_element();
            if (!more) {
                return fail(more);
            }
            if (!*more) {
                return {};
            }
            if (auto read = read_into(reader, target.emplace_back()); !read) {
                return read;
            }
        }
    } else if constexpr (is_map<T>) {
        return read_map_into(reader, target);
    } else if constexpr (record::Enumeration<T>) {
        return read_enumeration_into(reader, target);
    } else {
        static_assert(record::Described<T>, "a value without a JSON form");
        return read_record_into(reader, target, record_title<T>.view());
    }
}

// A value to read into where a type has no default: an enumeration's first alternative, a record
// of such values, or a wrapper around one. Reading replaces every required field, and an
// optional field left out stays none, as in a default value.
template <class T>
T placeholder();

template <class Record, std::size_t... I>
Record placeholder_record(std::index_sequence<I...>) {
    if constexpr (std::is_aggregate_v<Record>) {
        return Record{placeholder<
            typename std::decay_t<decltype(field_at<Record, I>())>::value_type>()...};
    } else {
        static_assert(sizeof...(I) == 1, "a record built from more than the value it wraps");
        using Wrapped = typename std::decay_t<decltype(field_at<Record, 0>())>::value_type;
        return Record::wrapping(placeholder<typename Wrapped::element_type>());
    }
}

template <class T>
T placeholder() {
    if constexpr (std::is_default_constructible_v<T>) {
        return T{};
    } else if constexpr (record::Enumeration<T>) {
        return T{std::variant_alternative_t<0, decltype(T::variant)>{}};
    } else {
        return placeholder_record<T>(field_indices<T>());
    }
}

// Reads the content of alternative `I` of `E` into `target`, whose variant it becomes. Every
// alternative with a default value is built in its place and filled there, so a status is not
// moved from one temporary to the next on its way into the task.
template <class E, std::size_t I>
ReadResult<void> read_alternative_into(Reader& reader, bool bare, E& target) {
    using Alternative = std::variant_alternative_t<I, decltype(E::variant)>;
    if constexpr (std::is_empty_v<Alternative>) {
        if (!bare) {
            if (auto unit = read_unit_payload(reader); !unit) {
                return unit;
            }
        }
        target.variant.template emplace<I>();
        return {};
    } else {
        if (bare) {
            return fail_at(reader, record::Described<Alternative>
                                       ? "invalid type: unit variant, expected struct variant"
                                       : "invalid type: unit variant, expected newtype variant");
        }
        ReadResult<void> content;
        if constexpr (record::Described<Alternative>) {
            content = read_record_into(reader,
                                       target.variant.template emplace<I>(placeholder<Alternative>()),
                                       variant_title<E, Alternative>.view());
        } else {
            auto& [payload] = target.variant.template emplace<I>();
            content = read_into(reader, payload);
        }
        if (!content) {
            return content;
        }
        return reader.end_object();
    }
}

template <class E, std::size_t... I>
ReadResult<void> read_alternative_at(Reader& reader, VariantStart start, E& target,
                                     std::index_sequence<I...>) {
    using Read = ReadResult<void> (*)(Reader&, bool, E&);
    static constexpr Read readers[] = {&read_alternative_into<E, I>...};
    return readers[start.index](reader, start.bare, target);
}

template <class E>
ReadResult<void> read_enumeration_into(Reader& reader, E& target) {
    static constexpr auto variants = record::variants_of<E>();
    const auto start = read_variant_start(reader, variants.names, variants.name);
    if (!start) {
        return fail(start);
    }
    if constexpr (std::is_enum_v<E>) {
        if (!start->bare) {
            if (auto unit = read_unit_payload(reader); !unit) {
                return unit;
            }
        }
        target = static_cast<E>(start->index);
        return {};
    } else {
        return read_alternative_at(
            reader, *start, target,
            std::make_index_sequence<std::variant_size_v<decltype(E::variant)>>());
    }
}

}  // namespace

std::expected<State, json::ReadError> read_state_json(std::string_view text) {
    Reader reader(text);
    State state;
    if (auto read = read_into(reader, state); !read) {
        return std::unexpected(read.error());
    }
    if (auto finished = reader.finish(); !finished) {
        return std::unexpected(finished.error());
    }
    return state;
}

}  // namespace vemto_lib::state_file
