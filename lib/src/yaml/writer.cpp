/*
 * Emits one YAML document in block style from a stream of calls, building the text in out_ and
 * keeping the first misuse in error_. After that, each writing call does nothing and finish
 * returns the error. Every value passes through begin_value, which checks that the root is written
 * once and that a mapping value follows its key. It also writes the '-' of a sequence entry and
 * returns the indent for nested content. Collections push a Frame holding their indent and whether
 * they have entries, while key_pending_ makes keys and values alternate. Scalars are written plain
 * when a reader would get the same string back, and otherwise as literal, folded or double-quoted
 * blocks.
 */
#include "vemto_lib/yaml/writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <regex>

#include "vemto_lib/text/utf8.hpp"
#include "vemto_lib/yaml/scalar.hpp"

namespace vemto_lib::yaml {

namespace {

using text::append_utf8;
using text::decode_utf8;

// libyaml refuses an implicit key longer than 1024 characters; longer keys get the explicit form.
constexpr std::size_t max_implicit_key_bytes = 1000;
// Counted in characters, not bytes; only single-line texts longer than this are folded at all.
constexpr std::size_t folding_width = 80;
// Spaces per nesting level, and also the indentation digit written in block scalar headers.
constexpr std::size_t block_indent = 2;

// Characters that may stand unescaped in a plain or block scalar. Line breaks other than the line
// feed (carriage return, NEL, line and paragraph separators) and the byte-order mark would be
// changed or dropped on reading, so they are escaped too.
bool is_printable(char32_t c) {
    return (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xD7FF && c != 0x2028 && c != 0x2029) ||
           (c >= 0xE000 && c <= 0xFFFD && c != 0xFEFF) || c >= 0x10000;
}

bool is_blank(char32_t c) {
    return c == ' ' || c == '\t';
}

// Integers and floats of YAML 1.1 and 1.2, infinities and not-a-number, which a reader could
// resolve to a number instead of the text.
bool looks_like_number(std::string_view text) {
    // Compiled once on first use. regex_match must cover the whole text, so "12", "-0x1F",
    // "1_000", "1:30" and ".5e3" match while "12a" does not.
    static const std::regex number(
        "[-+]?("
        "[0-9][0-9_]*"
        "|0x[0-9a-fA-F_]+|0o[0-7_]+|0b[01_]+"
        "|[1-9][0-9_]*(:[0-5]?[0-9])+(\\.[0-9_]*)?"
        "|([0-9][0-9_]*\\.[0-9_]*|\\.[0-9_]+)([eE][-+]?[0-9]+)?"
        "|[0-9][0-9_]*[eE][-+]?[0-9]+"
        "|\\.(inf|Inf|INF)"
        ")|\\.(nan|NaN|NAN)");
    return std::regex_match(text.begin(), text.end(), number);
}

bool can_be_plain(std::string_view text, const std::u32string& chars) {
    if (chars.empty() || is_blank(chars.front()) || is_blank(chars.back()) || is_null_text(text) ||
        flag_from_text(text) || looks_like_number(text) || text.starts_with("---") ||
        text.starts_with("...") ||
        // A plain "<<" key would be read as a merge key.
        text == "<<") {
        return false;
    }
    if (!std::ranges::all_of(chars, [](char32_t c) { return is_printable(c); })) {
        return false;
    }
    constexpr std::string_view indicators = ",[]{}#&*!|>'\"%@`:";
    // A "-" or "?" alone or before a blank would start a sequence entry or an explicit key; "-x"
    // may stay plain.
    bool blank_follows_first = chars.size() == 1 || is_blank(chars[1]);
    if (indicators.find(text.front()) != std::string_view::npos ||
        ((text.front() == '-' || text.front() == '?') && blank_follows_first)) {
        return false;
    }
    for (std::size_t i = 0; i < chars.size(); ++i) {
        bool at_end = i + 1 == chars.size();
        // ": " or a final ':' would start a mapping value and " #" a comment, while "a:b" and
        // "a#b" stay plain.
        if (chars[i] == ':' && (at_end || is_blank(chars[i + 1]))) {
            return false;
        }
        if (chars[i] == '#' && i > 0 && is_blank(chars[i - 1])) {
            return false;
        }
    }
    return true;
}

std::string double_quoted(const std::u32string& chars) {
    std::string out = "\"";
    for (char32_t c : chars) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\0':
                out += "\\0";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case 0x1B:
                out += "\\e";
                break;
            default:
                if (is_printable(c)) {
                    append_utf8(out, c);
                } else if (c <= 0xFF) {
                    out += fmt::format("\\x{:02X}", static_cast<unsigned>(c));
                } else {
                    out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
                }
        }
    }
    out += '"';
    return out;
}

// A literal block keeps line feeds and tabs verbatim, so only these may join the printable
// characters. A text of nothing but line feeds is refused and left to the later forms.
bool is_literal_candidate(const std::u32string& chars) {
    bool has_content = false;
    for (char32_t c : chars) {
        if (c != '\n' && c != '\t' && !is_printable(c)) {
            return false;
        }
        has_content = has_content || c != '\n';
    }
    return has_content;
}

// An indentation digit is needed when the first line with content starts with a blank, which
// would otherwise be taken as indentation.
std::string indentation_indicator(std::string_view text) {
    // "\n  x" gives "2" and "x\n y" gives nothing, since only the first line with content matters.
    std::size_t first = text.find_first_not_of('\n');
    return first != std::string_view::npos && text[first] == ' ' ? fmt::format("{}", block_indent)
                                                                 : "";
}

std::string literal_block(std::string_view text, std::size_t content_indent) {
    std::size_t trailing = text.size() - (text.find_last_not_of('\n') + 1);
    // Chomping reproduces the final breaks exactly: strip ('-') when there are none, clip (no
    // indicator) for one and keep ('+') for more. For example, "a\nb" gives "|-" and "a\n\n" gives
    // "|+".
    std::string_view chomping = trailing == 0 ? "-" : trailing == 1 ? "" : "+";
    std::string out = fmt::format("|{}{}\n", indentation_indicator(text), chomping);
    // One trailing break is dropped because the loop ends every line with a line feed. For "a\n\n"
    // the body "a\n" is written as "  a\n\n", which keep chomping reads back exactly.
    std::string_view body = text.substr(0, text.size() - std::min<std::size_t>(trailing, 1));
    std::string indent(content_indent, ' ');
    for (std::size_t start = 0;;) {
        std::size_t end = body.find('\n', start);
        std::string_view line = body.substr(start, end - start);
        // Empty lines get no indentation, so no trailing spaces are written, and they still read
        // back as empty lines.
        if (!line.empty()) {
            out += indent;
            out += line;
        }
        out += '\n';
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return out;
}

// A folded line break reads back as one space, so lines are broken only at a single space
// between two non-blank characters, where the next word would pass the width. A text that starts
// with a blank stays on one line, as its first line would be more indented and keep its break.
std::string folded_block(const std::u32string& chars, std::size_t content_indent) {
    // Only called for texts longer than folding_width, so front() has an element.
    bool leading_blank = is_blank(chars.front());
    auto breakable = [&](std::size_t i) {
        return !leading_blank && chars[i] == ' ' && i > 0 && i + 1 < chars.size() &&
               !is_blank(chars[i - 1]) && !is_blank(chars[i + 1]);
    };
    // Always strip chomping, since folded texts hold no line feed; a leading blank needs the
    // explicit indentation digit.
    std::string out = fmt::format(">{}-\n", leading_blank ? "2" : "");
    std::string indent(content_indent, ' ');
    out += indent;
    std::size_t line_length = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        // At each break point the code looks ahead to the next one. If the line so far plus the
        // space and the word up to that point would pass the width, a line break replaces the
        // space. With 78 characters written and a 5-letter word ahead, 78 + 6 > 80, so the line
        // breaks.
        if (breakable(i) && line_length > 0) {
            std::size_t next = i + 1;
            while (next < chars.size() && !breakable(next)) {
                ++next;
            }
            if (line_length + (next - i) > folding_width) {
                out += '\n';
                out += indent;
                line_length = 0;
                continue;
            }
        }
        append_utf8(out, chars[i]);
        ++line_length;
    }
    out += '\n';
    return out;
}

}  // namespace

// Only the first error is kept, so later failures caused by the broken state do not hide the
// cause.
void Writer::fail(std::string message) {
    if (!error_) {
        error_ = Error{std::move(message)};
    }
}

std::optional<std::size_t> Writer::begin_value() {
    if (error_) {
        return std::nullopt;
    }
    if (frames_.empty()) {
        if (root_written_) {
            fail("a YAML document holds one root value");
            return std::nullopt;
        }
        return block_indent;
    }
    Frame& frame = frames_.back();
    if (frame.kind == FrameKind::Mapping) {
        if (!key_pending_) {
            fail("a mapping value needs its key first");
            return std::nullopt;
        }
        key_pending_ = false;
    } else {
        // The first entry of a collection nested as a value moves to its own line after the
        // parent's "key:" or "-".
        if (frame.in_slot && !frame.has_entries) {
            out_ += '\n';
        }
        frame.has_entries = true;
        // Only the dash is written here; the value adds its own following space or line break.
        out_ += std::string(frame.indent, ' ');
        out_ += '-';
    }
    return frame.indent + block_indent;
}

void Writer::write_scalar(std::string_view written) {
    if (!begin_value()) {
        return;
    }
    if (!frames_.empty()) {
        out_ += ' ';
    } else {
        root_written_ = true;
    }
    out_ += written;
    out_ += '\n';
}

void Writer::key(std::string_view text) {
    if (error_) {
        return;
    }
    if (frames_.empty() || frames_.back().kind != FrameKind::Mapping || key_pending_) {
        fail("a key belongs in a mapping, before its value");
        return;
    }
    auto chars = decode_utf8(text);
    if (!chars) {
        fail("a key is not valid UTF-8");
        return;
    }
    Frame& frame = frames_.back();
    if (frame.in_slot && !frame.has_entries) {
        out_ += '\n';
    }
    frame.has_entries = true;
    // Keys are quoted under the same rule as values, so a key such as "true" or "1" stays a
    // string.
    std::string written = can_be_plain(text, *chars) ? std::string(text) : double_quoted(*chars);
    std::string indent(frame.indent, ' ');
    // Measured on the written form, quotes and escapes included.
    if (written.size() > max_implicit_key_bytes) {
        out_ += fmt::format("{}? {}\n{}:", indent, written, indent);
    } else {
        out_ += fmt::format("{}{}:", indent, written);
    }
    key_pending_ = true;
}

void Writer::null() {
    write_scalar("null");
}

void Writer::flag(bool value) {
    write_scalar(value ? "true" : "false");
}

void Writer::unsigned_integer(std::uint64_t value) {
    write_scalar(fmt::format("{}", value));
}

void Writer::text(std::string_view value) {
    if (error_) {
        return;
    }
    auto chars = decode_utf8(value);
    if (!chars) {
        fail("a text is not valid UTF-8");
        return;
    }
    bool multi_line = value.find('\n') != std::string_view::npos;
    if (multi_line && is_literal_candidate(*chars)) {
        if (auto content_indent = begin_value()) {
            out_ += frames_.empty() ? "" : " ";
            out_ += literal_block(value, *content_indent);
            // A block scalar at the root completes the document; nested ones leave root_written_
            // unchanged.
            root_written_ = root_written_ || frames_.empty();
        }
        return;
    }
    if (can_be_plain(value, *chars)) {
        write_scalar(value);
        return;
    }
    // Texts that fit none of the earlier forms go double-quoted, for example those with control
    // characters or multi-line texts refused as literal.
    bool foldable =
        !multi_line && chars->size() > folding_width &&
        std::ranges::all_of(*chars, [](char32_t c) { return c == '\t' || is_printable(c); });
    if (foldable) {
        if (auto content_indent = begin_value()) {
            out_ += frames_.empty() ? "" : " ";
            out_ += folded_block(*chars, *content_indent);
            root_written_ = root_written_ || frames_.empty();
        }
        return;
    }
    write_scalar(double_quoted(*chars));
}

void Writer::begin_collection(FrameKind kind) {
    // Decided before begin_value, which may write the parent's dash. A root collection starts at
    // indent 0 and its first entry needs no preceding line break.
    bool in_slot = !frames_.empty();
    auto content_indent = begin_value();
    if (!content_indent) {
        return;
    }
    // A nested collection indents its entries by the slot's content indent, so entries under a key
    // of the root mapping sit at 2 spaces.
    frames_.push_back(Frame{.kind = kind,
                            .indent = in_slot ? *content_indent : 0,
                            .has_entries = false,
                            .in_slot = in_slot});
}

void Writer::end_collection(FrameKind kind) {
    if (error_) {
        return;
    }
    if (frames_.empty() || frames_.back().kind != kind || key_pending_) {
        fail("a collection ends that is not open, or a key has no value");
        return;
    }
    Frame frame = frames_.back();
    frames_.pop_back();
    // A collection without entries is written in flow form as "{}" or "[]", after a space when it
    // fills a key or dash slot, since block style has no empty form.
    if (!frame.has_entries) {
        std::string_view empty = kind == FrameKind::Mapping ? "{}" : "[]";
        out_ += fmt::format("{}{}\n", frame.in_slot ? " " : "", empty);
    }
    // Closing the outermost collection marks the root as written, so any further value fails in
    // begin_value.
    root_written_ = frames_.empty();
}

void Writer::begin_mapping() {
    begin_collection(FrameKind::Mapping);
}

void Writer::end_mapping() {
    end_collection(FrameKind::Mapping);
}

void Writer::begin_sequence() {
    begin_collection(FrameKind::Sequence);
}

void Writer::end_sequence() {
    end_collection(FrameKind::Sequence);
}

std::expected<std::string, Error> Writer::finish() {
    // Open collections or a missing root make the document incomplete, unless an earlier error is
    // already recorded.
    if (!error_ && (!frames_.empty() || !root_written_)) {
        fail("the document is not complete");
    }
    if (error_) {
        return std::unexpected(*error_);
    }
    return std::move(out_);
}

}  // namespace vemto_lib::yaml
