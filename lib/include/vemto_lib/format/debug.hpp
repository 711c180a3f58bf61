#pragma once

// Debug texts of every type are written through DebugWriter, so that all of them share one form:
//   Name { field: value, other: value }     a record (a record without fields is its bare name)
//   Name(payload, payload)                  a variant with unnamed payloads
//   "text with \"escapes\"\n"               a text or path
//   None, Some(value)                       an optional value
//   [a, b]  and  {key: value}               a list and a map
// The multi-line form puts each field, payload, element or entry on a line of its own, indented by
// four more blanks than the enclosing line and followed by a comma; the closing bracket gets a line
// of its own.
//
// A type takes part by providing `void write_debug(vemto_lib::format::DebugWriter&, const T&)` in
// its own namespace; `debug_text(value)` then yields its text.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace vemto_lib::format {

// Appends `text` in double quotes with the escapes of the debug form.
void append_quoted(std::string& out, std::string_view text);
std::string quoted_text(std::string_view text);

class DebugWriter {
  public:
    explicit DebugWriter(bool multi_line = false) : multi_line_(multi_line) {}

    bool multi_line() const { return multi_line_; }

    // A bare name, number or any text that is written as it stands.
    void raw(std::string_view text);
    void quoted(std::string_view text);

    void begin_record(std::string_view name);
    void field(std::string_view name);
    void end_record();

    void begin_variant(std::string_view name);
    void payload();
    void end_variant();

    void begin_list();
    void element();
    void end_list();

    void begin_map();
    // A map entry is key(), the key's value, entry_value(), the entry's value.
    void key();
    void entry_value();
    void end_map();

    // Writes any value that has a write_debug overload.
    template <class T>
    void value(const T& v);

    template <class T>
    DebugWriter& field(std::string_view name, const T& v) {
        field(name);
        value(v);
        return *this;
    }

    template <class T>
    DebugWriter& payload(const T& v) {
        payload();
        value(v);
        return *this;
    }

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

  private:
    enum class Kind { record, variant, list, map };
    struct Frame {
        Kind kind;
        std::size_t children = 0;
    };

    void begin(Kind kind);
    void child();
    void end(Kind kind);
    void newline_and_indent(std::size_t depth);

    bool multi_line_;
    std::string out_;
    std::vector<Frame> frames_;
};

void write_debug(DebugWriter& w, bool v);
void write_debug(DebugWriter& w, std::string_view v);
void write_debug(DebugWriter& w, const std::string& v);
void write_debug(DebugWriter& w, const char* v);
void write_debug(DebugWriter& w, const std::filesystem::path& v);

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool> &&
         !std::is_same_v<T, char>) void write_debug(DebugWriter& w, T v) {
    w.raw(std::to_string(v));
}

// A variant with unnamed payloads: Name(payload, payload).
template <class... Payloads>
void write_variant(DebugWriter& w, std::string_view name, const Payloads&... payloads) {
    w.begin_variant(name);
    (w.payload(payloads), ...);
    w.end_variant();
}

template <class T>
void write_debug(DebugWriter& w, const std::optional<T>& v) {
    if (!v) {
        w.raw("None");
        return;
    }
    write_variant(w, "Some", *v);
}

template <class T>
void write_debug(DebugWriter& w, const std::vector<T>& v) {
    w.begin_list();
    for (const auto& element : v) {
        w.element();
        w.value(element);
    }
    w.end_list();
}

template <class Map>
void write_debug_map(DebugWriter& w, const Map& map) {
    w.begin_map();
    for (const auto& [key, value] : map) {
        w.key();
        w.value(key);
        w.entry_value();
        w.value(value);
    }
    w.end_map();
}

template <class K, class V, class C, class A>
void write_debug(DebugWriter& w, const std::map<K, V, C, A>& v) {
    write_debug_map(w, v);
}

template <class T>
void DebugWriter::value(const T& v) {
    write_debug(*this, v);
}

// The debug text of a value, on one line or in the multi-line form.
template <class T>
std::string debug_text(const T& v, bool multi_line = false) {
    DebugWriter w(multi_line);
    w.value(v);
    return w.take();
}

}  // namespace vemto_lib::format
