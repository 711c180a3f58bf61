/*
 * Builds debug text. append_quoted writes a string in double quotes with escapes, and DebugWriter
 * assembles nested records, variants, lists and maps into out_, keeping a stack of open frames
 * with their child counts. Callers bracket each compound with a begin and end call, and call
 * field, payload, element or key before each child. child writes opening brackets and separators
 * lazily. Multi-line mode puts each child on its own line, indented four spaces per open frame.
 * The write_debug overloads give the leaf forms for booleans, strings and paths.
 */
#include "vemto_lib/format/debug.hpp"

#include <fmt/format.h>

#include <cassert>

#include "vemto_lib/text/utf8.hpp"

namespace vemto_lib::format {
namespace {

using text::decode_utf8;

// Covers the C0 controls, DEL and the C1 range.
bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t length = decode_utf8(text, i, c);
        if (length == 0) {
            // Bytes that are not UTF-8 (possible in paths) are shown one by one.
            fmt::format_to(std::back_inserter(out), "\\x{:02X}",
                           static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                if (is_control(c)) {
                    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}",
                                   static_cast<std::uint32_t>(c));
                } else {
                    // Printable characters, including non-ASCII ones, are copied as their original
                    // UTF-8 bytes.
                    out.append(text.substr(i, length));
                }
        }
        i += length;
    }
    out.push_back('"');
}

std::string quoted_text(std::string_view text) {
    std::string out;
    append_quoted(out, text);
    return out;
}

void DebugWriter::raw(std::string_view text) {
    out_.append(text);
}

void DebugWriter::quoted(std::string_view text) {
    append_quoted(out_, text);
}

// depth is the number of open frames at the point of the call.
void DebugWriter::newline_and_indent(std::size_t depth) {
    out_.push_back('\n');
    out_.append(depth * 4, ' ');
}

void DebugWriter::begin(Kind kind) {
    frames_.push_back(Frame{kind});
}

// Writes what comes before a child: the opening bracket before the first one, a separator before
// the others. A record's opening bracket waits for its first field, since a record without fields
// is its bare name.
void DebugWriter::child() {
    // A child outside any begin/end pair is a caller error, caught only in builds with asserts
    // enabled.
    assert(!frames_.empty());
    Frame& frame = frames_.back();
    if (frame.children == 0) {
        switch (frame.kind) {
            case Kind::record:
                out_ += multi_line_ ? " {" : " { ";
                break;
            case Kind::variant:
                out_ += '(';
                break;
            case Kind::list:
                out_ += '[';
                break;
            case Kind::map:
                out_ += '{';
                break;
        }
    } else {
        out_ += multi_line_ ? "," : ", ";
    }
    ++frame.children;
    if (multi_line_) {
        // The frame is still on the stack here, so children sit one level deeper than the line
        // that opened the frame.
        newline_and_indent(frames_.size());
    }
}

// Closes the innermost frame, which must be of the same kind, so frames close in the reverse order
// they were opened. Example: a record Io with fields a and b reads Io { a: 1, b: 2 } on one line;
// with no fields it is just Io.
void DebugWriter::end(Kind kind) {
    assert(!frames_.empty() && frames_.back().kind == kind);
    const std::size_t children = frames_.back().children;
    frames_.pop_back();
    if (children == 0) {
        switch (kind) {
            case Kind::record:
                break;
            case Kind::variant:
                out_ += "()";
                break;
            case Kind::list:
                out_ += "[]";
                break;
            case Kind::map:
                out_ += "{}";
                break;
        }
        return;
    }
    // Multi-line output puts a comma after the last child too, and puts the closing bracket back
    // at the opener's depth.
    if (multi_line_) {
        out_ += ',';
        newline_and_indent(frames_.size());
    } else if (kind == Kind::record) {
        out_ += ' ';
    }
    switch (kind) {
        case Kind::record:
        case Kind::map:
            out_ += '}';
            break;
        case Kind::variant:
            out_ += ')';
            break;
        case Kind::list:
            out_ += ']';
            break;
    }
}

void DebugWriter::begin_record(std::string_view name) {
    out_.append(name);
    begin(Kind::record);
}

void DebugWriter::field(std::string_view name) {
    child();
    out_.append(name);
    out_ += ": ";
}

void DebugWriter::end_record() {
    end(Kind::record);
}

void DebugWriter::begin_variant(std::string_view name) {
    out_.append(name);
    begin(Kind::variant);
}

void DebugWriter::payload() {
    child();
}

void DebugWriter::end_variant() {
    end(Kind::variant);
}

void DebugWriter::begin_list() {
    begin(Kind::list);
}

void DebugWriter::element() {
    child();
}

void DebugWriter::end_list() {
    end(Kind::list);
}

void DebugWriter::begin_map() {
    begin(Kind::map);
}

void DebugWriter::key() {
    child();
}

// Goes between the key and its value. key only writes the separator or the opening brace, and the
// caller writes the key itself.
void DebugWriter::entry_value() {
    out_ += ": ";
}

void DebugWriter::end_map() {
    end(Kind::map);
}

void write_debug(DebugWriter& w, bool v) {
    w.raw(v ? "true" : "false");
}

void write_debug(DebugWriter& w, std::string_view v) {
    w.quoted(v);
}

void write_debug(DebugWriter& w, const std::string& v) {
    w.quoted(v);
}

void write_debug(DebugWriter& w, const char* v) {
    w.quoted(v);
}

void write_debug(DebugWriter& w, const std::filesystem::path& v) {
    // The path's native string is escaped like any text, so bytes that are not UTF-8 show as \x
    // escapes.
    w.quoted(v.native());
}

}  // namespace vemto_lib::format
