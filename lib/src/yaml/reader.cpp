/*
 * Reads one YAML document from a stream through the libyaml event parser and builds a Node tree
 * from it. The composer pulls one event at a time and recurses into sequences and mappings. Along
 * the way it keeps a running node total and a nesting depth, both checked against the given
 * limits. It also keeps a table of anchored nodes that aliases copy, and a set of key identities
 * per mapping that rejects duplicate keys and drives merge keys. A parser failure, an input
 * failure or a failed check ends the read with a located message, and each event is freed on every
 * return path by its owner.
 */
#include "vemto_lib/yaml/reader.hpp"

#include <fmt/format.h>
#include <yaml.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace vemto_lib::yaml {

namespace {

// Owns one parser event and releases it.
class Event {
  public:
    Event() = default;
    // Copying is deleted because the destructor frees the event's memory, and two owners would
    // both free it.
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event() { yaml_event_delete(&raw); }

    yaml_event_type_t type() const { return raw.type; }
    // Parser marks are zero-based; error_at adds one for the message.
    Mark mark() const { return Mark{raw.start_mark.line, raw.start_mark.column}; }

    yaml_event_t raw{};
};

// Every style not listed here maps to Plain. Only a plain "<<" counts as a merge key.
ScalarStyle scalar_style(yaml_scalar_style_t style) {
    switch (style) {
        case YAML_SINGLE_QUOTED_SCALAR_STYLE:
            return ScalarStyle::SingleQuoted;
        case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
            return ScalarStyle::DoubleQuoted;
        case YAML_LITERAL_SCALAR_STYLE:
            return ScalarStyle::Literal;
        case YAML_FOLDED_SCALAR_STYLE:
            return ScalarStyle::Folded;
        default:
            return ScalarStyle::Plain;
    }
}

// A null tag or anchor pointer becomes an empty string, so make_node with nullptr yields an
// untagged node.
std::string owned_text(const yaml_char_t* text) {
    return text == nullptr ? std::string{} : std::string{reinterpret_cast<const char*>(text)};
}

Node make_node(NodeKind kind, const Mark& mark, const yaml_char_t* tag) {
    Node node;
    node.kind = kind;
    node.mark = mark;
    node.tag = owned_text(tag);
    return node;
}

// Counts the node and all its descendants; a mapping with one scalar key and scalar value counts
// 3. Alias copies and anchor copies are charged this much.
std::size_t node_count(const Node& node) {
    std::size_t count = 1;
    for (const Node& item : node.items) {
        count += node_count(item);
    }
    for (const MappingEntry& entry : node.entries) {
        count += node_count(entry.key) + node_count(entry.value);
    }
    return count;
}

// The non-specific tag "!" marks a plain text, which a key without any tag already is.
std::string_view identity_tag(const Node& node) {
    // Not a conditional expression: mixing "" with the std::string would make its result a
    // temporary copy, and the view would outlive it.
    if (node.tag == "!") {
        return {};
    }
    return node.tag;
}

// Two keys are the same key when their identities are equal: quoting does not matter, an explicit
// tag does.
void append_identity(const Node& node, std::string& out) {
    // Every part is length-prefixed, so different keys cannot run together into the same string.
    // The untagged scalar a becomes "s0:1:a". Scalar style is left out, so 'a' and "a" are the
    // same key.
    std::string_view tag = identity_tag(node);
    auto append_sized = [&out](std::string_view text) {
        out += fmt::format("{}:", text.size());
        out += text;
    };
    switch (node.kind) {
        case NodeKind::Scalar:
            out += 's';
            append_sized(tag);
            append_sized(node.text);
            break;
        case NodeKind::Sequence:
            // The item count goes ahead of the items, so collections of different sizes never
            // match.
            out += fmt::format("q{}", node.items.size());
            append_sized(tag);
            for (const Node& item : node.items) {
                append_identity(item, out);
            }
            break;
        case NodeKind::Mapping:
            out += fmt::format("m{}", node.entries.size());
            append_sized(tag);
            for (const MappingEntry& entry : node.entries) {
                append_identity(entry.key, out);
                append_identity(entry.value, out);
            }
            break;
    }
}

std::string key_identity(const Node& node) {
    std::string identity;
    append_identity(node, identity);
    return identity;
}

// Only scalars show their text; any other key is named by a fixed placeholder.
std::string describe_key(const Node& key) {
    return key.kind == NodeKind::Scalar ? fmt::format("\"{}\"", key.text)
                                        : std::string{"<complex key>"};
}

// A quoted "<<", or one with another tag, is an ordinary key.
bool is_merge_key(const Node& key) {
    return key.kind == NodeKind::Scalar && key.style == ScalarStyle::Plain && key.text == "<<" &&
           (key.tag.empty() || key.tag == "tag:yaml.org,2002:merge");
}

// Owns one libyaml parser for one read. document() expects the parser still at stream start.
// Anchors and the node total last for the whole document.
class Composer {
  public:
    // The parser calls read_input with this object as its context, which is one more reason the
    // composer cannot be copied.
    Composer(std::istream& input, const ReadLimits& limits) : input_(input), limits_(limits) {
        yaml_parser_initialize(&parser_);
        yaml_parser_set_input(&parser_, &Composer::read_input, this);
    }
    Composer(const Composer&) = delete;
    Composer& operator=(const Composer&) = delete;
    ~Composer() { yaml_parser_delete(&parser_); }

    // Empty input, with no document at all, yields an untagged empty scalar at the stream-end
    // mark. Otherwise exactly one root node is composed, between the document start and end
    // events.
    std::expected<Node, Error> document() {
        Event event;
        if (auto ok = next(event, YAML_STREAM_START_EVENT); !ok) {
            return std::unexpected(ok.error());
        }
        // Any event other than stream end is taken here as the document start; its type is not
        // checked.
        Event start;
        if (auto ok = next(start); !ok) {
            return std::unexpected(ok.error());
        }
        if (start.type() == YAML_STREAM_END_EVENT) {
            return make_node(NodeKind::Scalar, start.mark(), nullptr);
        }
        Event root_event;
        if (auto ok = next(root_event); !ok) {
            return std::unexpected(ok.error());
        }
        auto root = compose(root_event, 0);
        if (!root) {
            return root;
        }
        Event end;
        if (auto ok = next(end, YAML_DOCUMENT_END_EVENT); !ok) {
            return std::unexpected(ok.error());
        }
        Event after;
        if (auto ok = next(after); !ok) {
            return std::unexpected(ok.error());
        }
        // A second document is refused rather than ignored.
        if (after.type() != YAML_STREAM_END_EVENT) {
            return std::unexpected(
                error_at(after.mark(), "the input holds more than one document"));
        }
        return root;
    }

  private:
    // istream::read sets failbit on a short read at the end of input and still reports the bytes
    // it got. Only badbit is taken as failure, so the final partial block and the zero-byte end
    // both return 1.
    static int read_input(void* data, unsigned char* buffer, std::size_t size,
                          std::size_t* size_read) {
        auto& self = *static_cast<Composer*>(data);
        self.input_.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(size));
        *size_read = static_cast<std::size_t>(self.input_.gcount());
        if (self.input_.bad()) {
            self.input_failed_ = true;
            return 0;
        }
        return 1;
    }

    Error parser_error() const {
        if (input_failed_) {
            return Error{"failed to read the input"};
        }
        std::string problem = parser_.problem != nullptr ? parser_.problem : "unknown problem";
        if (parser_.error == YAML_READER_ERROR) {
            return Error{fmt::format("{} at byte offset {}", problem, parser_.problem_offset)};
        }
        Error located =
            error_at(Mark{parser_.problem_mark.line, parser_.problem_mark.column}, problem);
        if (parser_.context != nullptr) {
            Error context = error_at(Mark{parser_.context_mark.line, parser_.context_mark.column},
                                     parser_.context);
            located.message = fmt::format("{}: {}", located.message, context.message);
        }
        return located;
    }

    std::expected<void, Error> next(Event& event) {
        if (yaml_parser_parse(&parser_, &event.raw) == 0) {
            return std::unexpected(parser_error());
        }
        return {};
    }

    // The event stream of a well-formed document fixes these; anything else means the parser
    // and the composer disagree.
    std::expected<void, Error> next(Event& event, yaml_event_type_t expected) {
        if (auto ok = next(event); !ok) {
            return ok;
        }
        if (event.type() != expected) {
            return std::unexpected(error_at(event.mark(), "unexpected YAML event"));
        }
        return {};
    }

    // The total covers the whole document, including alias copies and merged entries, and an error
    // is returned as soon as the limit is passed.
    std::expected<void, Error> count_nodes(std::size_t added, const Mark& mark) {
        node_total_ += added;
        if (node_total_ > limits_.max_nodes) {
            return std::unexpected(error_at(
                mark,
                fmt::format("the document exceeds the limit of {} nodes", limits_.max_nodes)));
        }
        return {};
    }

    // The kept copy counts against the limit too, so nested anchors cannot multiply the work.
    std::expected<Node, Error> remember_anchor(const yaml_char_t* anchor, Node node) {
        // insert_or_assign lets a redefined anchor replace the earlier one for later aliases. The
        // node is stored only after it is fully composed, so an alias inside its own anchored
        // collection cannot reach it.
        if (anchor != nullptr) {
            if (auto ok = count_nodes(node_count(node), node.mark); !ok) {
                return std::unexpected(ok.error());
            }
            anchors_.insert_or_assign(owned_text(anchor), node);
        }
        return node;
    }

    std::expected<Node, Error> compose(const Event& event, std::size_t depth) {
        // Each event is charged one node before dispatch, whatever its type.
        if (auto ok = count_nodes(1, event.mark()); !ok) {
            return std::unexpected(ok.error());
        }
        switch (event.type()) {
            case YAML_ALIAS_EVENT:
                return alias(event);
            case YAML_SCALAR_EVENT:
                return scalar(event);
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT:
                // depth counts the collections already open: with max_depth 1 a root sequence is
                // composed, but a sequence inside it is refused.
                if (depth >= limits_.max_depth) {
                    return std::unexpected(error_at(
                        event.mark(),
                        fmt::format("collections nest deeper than {} levels", limits_.max_depth)));
                }
                return event.type() == YAML_SEQUENCE_START_EVENT ? sequence(event, depth + 1)
                                                                 : mapping(event, depth + 1);
            default:
                return std::unexpected(error_at(event.mark(), "unexpected YAML event"));
        }
    }

    std::expected<Node, Error> alias(const Event& event) {
        std::string name = owned_text(event.raw.data.alias.anchor);
        auto found = anchors_.find(name);
        if (found == anchors_.end()) {
            return std::unexpected(
                error_at(event.mark(), fmt::format("unknown anchor `{}`", name)));
        }
        // compose already charged one node for the alias event, so the copy adds its size minus
        // one.
        if (auto ok = count_nodes(node_count(found->second) - 1, event.mark()); !ok) {
            return std::unexpected(ok.error());
        }
        return found->second;
    }

    std::expected<Node, Error> scalar(const Event& event) {
        const auto& data = event.raw.data.scalar;
        Node node = make_node(NodeKind::Scalar, event.mark(), data.tag);
        // The value is copied with its length, so bytes after an embedded NUL are kept.
        node.text.assign(reinterpret_cast<const char*>(data.value), data.length);
        node.style = scalar_style(data.style);
        return remember_anchor(data.anchor, std::move(node));
    }

    // The next node of a collection, or none at the collection's end event.
    std::expected<std::optional<Node>, Error> next_node(yaml_event_type_t end, std::size_t depth) {
        Event event;
        if (auto ok = next(event); !ok) {
            return std::unexpected(ok.error());
        }
        if (event.type() == end) {
            return std::nullopt;
        }
        return compose(event, depth);
    }

    std::expected<Node, Error> sequence(const Event& event, std::size_t depth) {
        Node node = make_node(NodeKind::Sequence, event.mark(), event.raw.data.sequence_start.tag);
        for (;;) {
            auto item = next_node(YAML_SEQUENCE_END_EVENT, depth);
            if (!item) {
                return std::unexpected(item.error());
            }
            if (!*item) {
                break;
            }
            node.items.push_back(std::move(**item));
        }
        // The anchor is recorded only after all the items are composed.
        return remember_anchor(event.raw.data.sequence_start.anchor, std::move(node));
    }

    std::expected<Node, Error> mapping(const Event& event, std::size_t depth) {
        Node node = make_node(NodeKind::Mapping, event.mark(), event.raw.data.mapping_start.tag);
        // The set holds the identities of the mapping's own keys and, later, of the merged keys,
        // so each key appears once. The "<<" key is itself inserted, so a second merge key is a
        // duplicate error.
        std::unordered_set<std::string> keys;
        std::vector<Node> merges;
        for (;;) {
            auto next_key = next_node(YAML_MAPPING_END_EVENT, depth);
            if (!next_key) {
                return std::unexpected(next_key.error());
            }
            if (!*next_key) {
                break;
            }
            Node& key = **next_key;
            // A value never meets the end event, so this always composes a node.
            auto value = next_node(YAML_MAPPING_END_EVENT, depth);
            if (!value || !*value) {
                return std::unexpected(value ? error_at(key.mark, "a key without a value")
                                             : value.error());
            }
            if (!keys.insert(key_identity(key)).second) {
                return std::unexpected(error_at(
                    key.mark, fmt::format("duplicate entry with key {}", describe_key(key))));
            }
            if (is_merge_key(key)) {
                merges.push_back(std::move(**value));
            } else {
                node.entries.push_back(MappingEntry{std::move(key), std::move(**value)});
            }
        }
        // Merges run only after every own entry is read, so the mapping's own keys win wherever
        // the "<<" entry stands.
        for (const Node& merge : merges) {
            if (auto ok = apply_merge(node, keys, merge); !ok) {
                return std::unexpected(ok.error());
            }
        }
        return remember_anchor(event.raw.data.mapping_start.anchor, std::move(node));
    }

    // Merged entries come after the mapping's own; a key the mapping already has is dropped, so
    // the mapping's own keys win and among several sources the first one wins.
    std::expected<void, Error> apply_merge(Node& node, std::unordered_set<std::string>& keys,
                                           const Node& merge) {
        // Each accepted entry is copied from the source and charged against the node limit.
        // Entries whose key is already present are skipped without cost.
        auto merge_one = [&](const Node& source) -> std::expected<void, Error> {
            if (source.kind != NodeKind::Mapping) {
                return std::unexpected(
                    error_at(source.mark, "a merge key needs a mapping or a sequence of mappings"));
            }
            for (const MappingEntry& entry : source.entries) {
                if (keys.insert(key_identity(entry.key)).second) {
                    auto ok =
                        count_nodes(node_count(entry.key) + node_count(entry.value), source.mark);
                    if (!ok) {
                        return ok;
                    }
                    node.entries.push_back(entry);
                }
            }
            return {};
        };
        // A sequence lists its sources in order, and an earlier source claims a key before any
        // later one.
        if (merge.kind != NodeKind::Sequence) {
            return merge_one(merge);
        }
        for (const Node& source : merge.items) {
            if (auto ok = merge_one(source); !ok) {
                return ok;
            }
        }
        return {};
    }

    std::istream& input_;
    ReadLimits limits_;
    yaml_parser_t parser_{};
    bool input_failed_ = false;
    std::size_t node_total_ = 0;
    // Holds full copies of the anchored nodes, keyed by the anchor name; each alias copies one
    // out.
    std::unordered_map<std::string, Node> anchors_;
};

}  // namespace

// A new composer for each call, so anchors and node totals never carry over between documents.
std::expected<Node, Error> read_document(std::istream& input, const ReadLimits& limits) {
    Composer composer(input, limits);
    return composer.document();
}

}  // namespace vemto_lib::yaml
