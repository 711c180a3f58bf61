/*
 * Turns template source into a syntax tree in three stages that Template::parse runs in order.
 * Lexer scans the source into a flat list of Pieces, each either text or the inside of one tag,
 * and applies the ~ trimming to the neighbouring text. TreeBuilder then walks that list once,
 * nesting block tags and their else branches. An ExpressionReader is created for each tag to read
 * its words into paths, literals and helper calls. Every failure is a TemplateError carrying the
 * source line of the offending piece, and parsing stops at the first one.
 */
#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <optional>

#include "templating/template.hpp"
#include "templating/template_syntax.hpp"

namespace vemto::daemon::templating {

namespace {

using ParseResult = std::expected<void, TemplateError>;

bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// One piece of the source: plain text or the inside of one tag.
struct Piece {
    // Open, Else and Close are the #, else and / tags. Comment pieces are kept in the list so that
    // their ~ markers still trim their neighbours.
    enum class Kind { Text, Expression, Open, Else, Close, Comment };
    Kind kind = Kind::Text;
    std::string content;
    bool trim_before = false;
    bool trim_after = false;
    // Line where the piece starts, used in error messages.
    std::size_t line = 1;
};

class Lexer {
  public:
    explicit Lexer(std::string_view source) : source_(source) {}

    std::expected<std::vector<Piece>, TemplateError> run() {
        std::string text;
        std::size_t text_line = line_;
        // A Text piece, possibly empty, is pushed before every tag and one more after the last.
        // This gives every tag a Text neighbour on each side, which apply_trimming relies on.
        while (position_ < source_.size()) {
            // \{{ is copied as a literal "{{" with the backslash dropped, and never starts a tag.
            if (source_.compare(position_, 3, "\\{{") == 0) {
                text += "{{";
                advance(3);
                continue;
            }
            if (source_.compare(position_, 2, "{{") != 0) {
                text += source_[position_];
                advance(1);
                continue;
            }
            pieces_.push_back(Piece{Piece::Kind::Text, std::move(text), false, false, text_line});
            text.clear();
            auto tag = read_tag();
            if (!tag) {
                return std::unexpected(tag.error());
            }
            pieces_.push_back(std::move(*tag));
            // The next text starts where this tag ended, which may be several lines later.
            text_line = line_;
        }
        pieces_.push_back(Piece{Piece::Kind::Text, std::move(text), false, false, text_line});
        apply_trimming();
        return std::move(pieces_);
    }

  private:
    // Moves forward but never past the end, counting newlines so that every piece knows its line.
    void advance(std::size_t count) {
        for (std::size_t i = 0; i < count && position_ < source_.size(); ++i) {
            if (source_[position_++] == '\n') {
                ++line_;
            }
        }
    }

    std::expected<Piece, TemplateError> read_tag() {
        Piece piece;
        piece.line = line_;
        advance(2);
        // A third brace makes a triple tag, which must close with }}} and is never classified by
        // sigil.
        const bool triple = position_ < source_.size() && source_[position_] == '{';
        if (triple) {
            advance(1);
        }
        if (position_ < source_.size() && source_[position_] == '~') {
            piece.trim_before = true;
            advance(1);
        }
        // Comments exist only in the double form. {{!-- ends only at --}}, so it may contain }},
        // while {{! ends at the first }}.
        if (!triple && source_.compare(position_, 3, "!--") == 0) {
            return read_comment(std::move(piece), "--");
        }
        if (!triple && source_.compare(position_, 1, "!") == 0) {
            return read_comment(std::move(piece), "");
        }
        const std::string closing = triple ? "}}}" : "}}";
        char quote = 0;
        std::string content;
        while (position_ < source_.size()) {
            const char c = source_[position_];
            // Inside quotes a closing brace does not end the tag, so {{eq x "}}"}} works. A
            // backslash and the character after it are both kept for ExpressionReader to unescape.
            if (quote != 0) {
                if (c == '\\' && position_ + 1 < source_.size()) {
                    content += c;
                    advance(1);
                    content += source_[position_];
                    advance(1);
                    continue;
                }
                if (c == quote) {
                    quote = 0;
                }
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (source_.compare(position_, closing.size(), closing) == 0 ||
                       (c == '~' && source_.compare(position_ + 1, closing.size(), closing) == 0)) {
                // A ~ directly before the closing braces marks trimming after the tag and is left
                // out of the content.
                piece.trim_after = c == '~';
                advance(closing.size() + (piece.trim_after ? 1 : 0));
                return classify(std::move(piece), content, triple);
            }
            content += c;
            advance(1);
        }
        // Reaching the end inside a tag, including inside an unclosed quote, is an error reported
        // at the tag's opening line.
        return std::unexpected(
            template_error(piece.line, fmt::format("unclosed tag, expected \"{}\"", closing)));
    }

    std::expected<Piece, TemplateError> read_comment(Piece piece, std::string_view dashes) {
        const std::string end = std::string(dashes) + "}}";
        const std::string trimmed_end = std::string(dashes) + "~}}";
        while (position_ < source_.size()) {
            // With no dashes, trimmed_end is ~}}, so {{! note ~}} also trims after itself.
            if (source_.compare(position_, trimmed_end.size(), trimmed_end) == 0) {
                piece.trim_after = true;
                advance(trimmed_end.size());
                piece.kind = Piece::Kind::Comment;
                return piece;
            }
            if (source_.compare(position_, end.size(), end) == 0) {
                advance(end.size());
                piece.kind = Piece::Kind::Comment;
                return piece;
            }
            advance(1);
        }
        return std::unexpected(template_error(piece.line, "unclosed comment"));
    }

    std::expected<Piece, TemplateError> classify(Piece piece, std::string_view content,
                                                 bool triple) {
        // Sigils are looked for after trimming, so {{ #if x }} opens a block just as {{#if x}}
        // does.
        content = trim(content);
        if (content.empty()) {
            return std::unexpected(template_error(piece.line, "empty tag"));
        }
        piece.kind = Piece::Kind::Expression;
        if (!triple) {
            const char sigil = content.front();
            if (sigil == '#') {
                piece.kind = Piece::Kind::Open;
                content.remove_prefix(1);
            } else if (sigil == '/') {
                piece.kind = Piece::Kind::Close;
                content.remove_prefix(1);
            } else if (sigil == '&') {
                content.remove_prefix(1);
            } else if (sigil == '^' && trim(content.substr(1)).empty()) {
                piece.kind = Piece::Kind::Else;
                content = {};
            } else if (sigil == '>' || sigil == '^') {
                return std::unexpected(template_error(
                    piece.line, fmt::format("unsupported tag \"{}\"", std::string(1, sigil))));
            } else if (content == "else" || (content.starts_with("else") && is_space(content[4]))) {
                piece.kind = Piece::Kind::Else;
                content.remove_prefix(4);
            }
        }
        piece.content = std::string(trim(content));
        return piece;
    }

    // trim_before strips trailing white space from the text piece before the tag, and trim_after
    // strips leading white space from the one after; "a  {{~ x }}" leaves the text "a". A tag's
    // own content is never touched.
    void apply_trimming() {
        for (std::size_t i = 0; i < pieces_.size(); ++i) {
            auto& piece = pieces_[i];
            if (piece.trim_before && i > 0 && pieces_[i - 1].kind == Piece::Kind::Text) {
                auto& text = pieces_[i - 1].content;
                while (!text.empty() && is_space(text.back())) {
                    text.pop_back();
                }
            }
            if (piece.trim_after && i + 1 < pieces_.size() &&
                pieces_[i + 1].kind == Piece::Kind::Text) {
                auto& text = pieces_[i + 1].content;
                std::size_t first = 0;
                while (first < text.size() && is_space(text[first])) {
                    ++first;
                }
                text.erase(0, first);
            }
        }
    }

    std::string_view source_;
    std::size_t position_ = 0;
    std::size_t line_ = 1;
    std::vector<Piece> pieces_;
};

// Reads the words of one tag: paths, literals and parenthesised sub expressions.
class ExpressionReader {
  public:
    ExpressionReader(std::string_view text, std::size_t line) : text_(text), line_(line) {}

    // `helper arg ...` as written after `#`, `else` or inside a plain tag.
    std::expected<TemplateCall, TemplateError> read_call() {
        // The first word becomes the helper name; a quote or parenthesis there, or nothing at all,
        // is an error.
        TemplateCall call;
        skip_space();
        auto name = read_word();
        if (!name) {
            return std::unexpected(name.error());
        }
        call.helper = std::move(*name);
        while (true) {
            skip_space();
            if (at_end()) {
                return call;
            }
            auto argument = read_expression();
            if (!argument) {
                return std::unexpected(argument.error());
            }
            call.arguments.push_back(std::move(*argument));
        }
    }

    // The content of a plain tag: a value, or a helper call when arguments follow.
    std::expected<TemplateExpression, TemplateError> read_tag_expression() {
        // {{name}} is read as one value. In {{len items}}, the first word parses as a path but
        // text follows, so the position rewinds and the whole content is read again as a call to
        // len.
        skip_space();
        if (!at_end() && text_[position_] != '(') {
            const std::size_t start = position_;
            auto first = read_expression();
            if (!first) {
                return std::unexpected(first.error());
            }
            skip_space();
            if (at_end()) {
                return first;
            }
            position_ = start;
        }
        auto call = read_call();
        if (!call) {
            return std::unexpected(call.error());
        }
        return TemplateExpression{std::make_shared<TemplateCall>(std::move(*call))};
    }

  private:
    bool at_end() const { return position_ >= text_.size(); }

    void skip_space() {
        while (!at_end() && is_space(text_[position_])) {
            ++position_;
        }
    }

    TemplateError fail(std::string_view what) const { return template_error(line_, what); }

    // Brackets shield spaces, quotes and parentheses, so [first name] is one word. The brackets
    // stay in the word for read_path to handle.
    std::expected<std::string, TemplateError> read_word() {
        const std::size_t start = position_;
        bool in_brackets = false;
        while (!at_end()) {
            const char c = text_[position_];
            if (c == '[') {
                in_brackets = true;
            } else if (c == ']') {
                in_brackets = false;
            } else if (!in_brackets &&
                       (is_space(c) || c == '(' || c == ')' || c == '"' || c == '\'')) {
                break;
            }
            ++position_;
        }
        if (position_ == start) {
            return std::unexpected(fail(
                at_end() ? "missing name" : fmt::format("unexpected \"{}\"", text_[position_])));
        }
        if (in_brackets) {
            return std::unexpected(fail("unclosed \"[\""));
        }
        return std::string(text_.substr(start, position_ - start));
    }

    std::expected<TemplateExpression, TemplateError> read_expression() {
        // Both callers check at_end first, so this read is in range.
        const char c = text_[position_];
        if (c == '(') {
            ++position_;
            const std::size_t start = position_;
            // Scans to the matching parenthesis, counting nested ones and ignoring any inside
            // quotes; "(len (lookup a 1))" ends at its last ).
            int depth = 1;
            char quote = 0;
            while (!at_end() && depth > 0) {
                const char d = text_[position_++];
                if (quote != 0) {
                    if (d == '\\') {
                        ++position_;
                    } else if (d == quote) {
                        quote = 0;
                    }
                } else if (d == '"' || d == '\'') {
                    quote = d;
                } else if (d == '(') {
                    ++depth;
                } else if (d == ')') {
                    --depth;
                }
            }
            if (depth != 0) {
                return std::unexpected(fail("unclosed \"(\""));
            }
            // The span excludes both outer parentheses and is read by a fresh reader as a call, so
            // a sub expression always starts with a helper name.
            ExpressionReader inner(text_.substr(start, position_ - start - 1), line_);
            auto call = inner.read_call();
            if (!call) {
                return std::unexpected(call.error());
            }
            return TemplateExpression{std::make_shared<TemplateCall>(std::move(*call))};
        }
        if (c == '"' || c == '\'') {
            return read_string(c);
        }
        auto word = read_word();
        if (!word) {
            return std::unexpected(word.error());
        }
        return word_expression(*word);
    }

    // A backslash takes the next character literally, so "a\"b" gives a"b and \n gives n; there
    // are no other escapes.
    std::expected<TemplateExpression, TemplateError> read_string(char quote) {
        ++position_;
        std::string value;
        while (!at_end()) {
            const char c = text_[position_++];
            if (c == '\\' && !at_end()) {
                value += text_[position_++];
            } else if (c == quote) {
                return TemplateExpression{TemplateValue(std::move(value))};
            } else {
                value += c;
            }
        }
        return std::unexpected(fail("unclosed string"));
    }

    std::expected<TemplateExpression, TemplateError> word_expression(const std::string& word) {
        // Keywords are checked first, so a key named true must be written as [true] to be read as
        // a path.
        if (word == "true" || word == "false") {
            return TemplateExpression{TemplateValue(word == "true")};
        }
        if (word == "null") {
            return TemplateExpression{TemplateValue(nullptr)};
        }
        if (auto number = read_number(word)) {
            return TemplateExpression{std::move(*number)};
        }
        auto path = read_path(word);
        if (!path) {
            return std::unexpected(path.error());
        }
        return TemplateExpression{std::move(*path)};
    }

    // Only words starting with a digit, or with - followed by more, are tried as numbers; a bare -
    // is read as a path.
    static std::optional<TemplateValue> read_number(std::string_view word) {
        const char first = word.front();
        if (!(std::isdigit(static_cast<unsigned char>(first)) ||
              (first == '-' && word.size() > 1))) {
            return std::nullopt;
        }
        const auto* end = word.data() + word.size();
        std::int64_t integer = 0;
        // An integer wins when the whole word parses as one. Otherwise a double is tried, so 1e3
        // gives 1000.0 and 99999999999999999999, too large for int64, becomes a double. A word
        // such as 12abc fails both and falls through to a path.
        if (auto [ptr, error] = std::from_chars(word.data(), end, integer);
            error == std::errc{} && ptr == end) {
            return TemplateValue(integer);
        }
        double real = 0;
        if (auto [ptr, error] = std::from_chars(word.data(), end, real);
            error == std::errc{} && ptr == end) {
            return TemplateValue(real);
        }
        return std::nullopt;
    }

    std::expected<TemplateExpression, TemplateError> read_path(std::string_view word) {
        TemplatePath path;
        path.text = std::string(word);
        // Each leading ../ climbs one context, so ../../x has parent_levels 2.
        while (word.starts_with("../")) {
            ++path.parent_levels;
            word.remove_prefix(3);
        }
        if (word == "..") {
            ++path.parent_levels;
            word = {};
        }
        std::vector<std::string> segments;
        std::string segment;
        bool in_brackets = false;
        for (const char c : word) {
            // A bracket opens only at the start of a segment, and inside it dots and slashes are
            // kept. "../items.[a.b].0" gives parent_levels 1 and the segments items, a.b and 0.
            if (c == '[' && segment.empty() && !in_brackets) {
                in_brackets = true;
            } else if (c == ']' && in_brackets) {
                in_brackets = false;
            } else if (!in_brackets && (c == '.' || c == '/')) {
                segments.push_back(std::move(segment));
                segment.clear();
            } else {
                segment += c;
            }
        }
        segments.push_back(std::move(segment));
        // "." or nothing left after the ../ prefixes means the current context, with no segments.
        // this, @root and @ names are recognised only as the first segment.
        if (word == "." || word.empty()) {
            segments.clear();
        } else if (segments.front() == "this") {
            segments.erase(segments.begin());
        } else if (segments.front() == "@root") {
            path.from_root = true;
            segments.erase(segments.begin());
        } else if (segments.front().starts_with('@')) {
            // Any other leading @ name, such as @index, is kept without its @ as a data name.
            path.data_name = segments.front().substr(1);
            segments.erase(segments.begin());
        }
        for (const auto& name : segments) {
            // Empty segments are rejected; they come from doubled or trailing separators, as in
            // a..b or a., and from [].
            if (name.empty()) {
                return std::unexpected(fail(fmt::format("invalid path \"{}\"", path.text)));
            }
        }
        path.segments = std::move(segments);
        return TemplateExpression{std::move(path)};
    }

    std::string_view text_;
    std::size_t line_;
    std::size_t position_ = 0;
};

class TreeBuilder {
  public:
    explicit TreeBuilder(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {}

    // The top level reads until the pieces run out, so an else or closing tag returned here has no
    // open block.
    std::expected<TemplateNodes, TemplateError> run() {
        TemplateNodes nodes;
        auto stop = read_nodes(nodes);
        if (!stop) {
            return std::unexpected(stop.error());
        }
        if (*stop != nullptr) {
            return std::unexpected(template_error(
                (*stop)->line, (*stop)->kind == Piece::Kind::Else ? "\"else\" outside a block"
                                                                  : "closing tag without a block"));
        }
        return nodes;
    }

  private:
    // Reads nodes up to an else or closing tag (returned) or the end of the source (null).
    std::expected<const Piece*, TemplateError> read_nodes(TemplateNodes& nodes) {
        while (next_ < pieces_.size()) {
            const Piece& piece = pieces_[next_++];
            switch (piece.kind) {
                case Piece::Kind::Text:
                    // Empty text pieces, including those the lexer adds between adjacent tags,
                    // make no node.
                    if (!piece.content.empty()) {
                        nodes.push_back(TemplateNode{piece.content, piece.line});
                    }
                    break;
                // Comments have already done their trimming in the lexer and produce nothing here.
                case Piece::Kind::Comment:
                    break;
                case Piece::Kind::Expression: {
                    auto expression =
                        ExpressionReader(piece.content, piece.line).read_tag_expression();
                    if (!expression) {
                        return std::unexpected(expression.error());
                    }
                    nodes.push_back(TemplateNode{std::move(*expression), piece.line});
                    break;
                }
                case Piece::Kind::Open: {
                    auto call = ExpressionReader(piece.content, piece.line).read_call();
                    if (!call) {
                        return std::unexpected(call.error());
                    }
                    const std::string name = call->helper;
                    // read_block consumes pieces up to and including the matching closing tag,
                    // moving next_ past the whole block. name is copied first because call is
                    // moved.
                    auto block = read_block(name, std::move(*call), piece.line);
                    if (!block) {
                        return std::unexpected(block.error());
                    }
                    nodes.push_back(TemplateNode{std::move(*block), piece.line});
                    break;
                }
                case Piece::Kind::Else:
                case Piece::Kind::Close:
                    // next_ is already past the returned piece, so the caller continues after it.
                    return &piece;
            }
        }
        return nullptr;
    }

    // A block up to and including the closing tag of `outer`; an `else helper ...` chains a
    // block of its own that ends at the same closing tag.
    std::expected<TemplateBlock, TemplateError> read_block(const std::string& outer,
                                                           TemplateCall call, std::size_t line) {
        TemplateBlock block{std::move(call.helper), std::move(call.arguments), {}, {}, line};
        auto stop = read_nodes(block.body);
        if (!stop) {
            return std::unexpected(stop.error());
        }
        if (*stop != nullptr && (*stop)->kind == Piece::Kind::Else) {
            const Piece& else_piece = **stop;
            // {{else if b}} becomes a block of its own and the only node of this inverse. It is
            // read with the same outer name, so it consumes the closing tag and this block ends
            // there. For example, {{#if a}}x{{else if b}}y{{else}}z{{/if}} nests as if a, else (if
            // b, else z).
            if (!else_piece.content.empty()) {
                auto chained = ExpressionReader(else_piece.content, else_piece.line).read_call();
                if (!chained) {
                    return std::unexpected(chained.error());
                }
                auto inner = read_block(outer, std::move(*chained), else_piece.line);
                if (!inner) {
                    return std::unexpected(inner.error());
                }
                block.inverse.push_back(TemplateNode{std::move(*inner), else_piece.line});
                return block;
            }
            stop = read_nodes(block.inverse);
            if (!stop) {
                return std::unexpected(stop.error());
            }
            // A plain else may appear only once per block; any further else, plain or chained, is
            // an error.
            if (*stop != nullptr && (*stop)->kind == Piece::Kind::Else) {
                return std::unexpected(
                    template_error((*stop)->line, "second \"else\" in one block"));
            }
        }
        if (*stop == nullptr) {
            return std::unexpected(
                template_error(line, fmt::format("block \"{}\" is never closed", outer)));
        }
        // The closing tag must repeat the helper name, so {{#each xs}}..{{/if}} fails with a
        // message naming both.
        if ((*stop)->content != outer) {
            return std::unexpected(template_error(
                (*stop)->line,
                fmt::format("block \"{}\" closed by \"{}\"", outer, (*stop)->content)));
        }
        return block;
    }

    std::vector<Piece> pieces_;
    std::size_t next_ = 0;
};

}  // namespace

TemplateError template_error(std::size_t line, std::string_view what) {
    return TemplateError{fmt::format("Template error on line {}: {}", line, what)};
}

Template::Template(std::shared_ptr<const TemplateSyntax> syntax) : syntax_(std::move(syntax)) {}

std::expected<Template, TemplateError> Template::parse(std::string_view source) {
    auto pieces = Lexer(source).run();
    if (!pieces) {
        return std::unexpected(pieces.error());
    }
    auto nodes = TreeBuilder(std::move(*pieces)).run();
    if (!nodes) {
        return std::unexpected(nodes.error());
    }
    // The tree is held behind a shared pointer to const, so copies of a Template share one parsed
    // tree.
    return Template(std::make_shared<const TemplateSyntax>(TemplateSyntax{std::move(*nodes)}));
}

std::expected<std::string, TemplateError> render_template(std::string_view source,
                                                          const TemplateValue& context) {
    // A parse failure is returned before any rendering.
    auto parsed = Template::parse(source);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    return parsed->render(context);
}

}  // namespace vemto::daemon::templating
