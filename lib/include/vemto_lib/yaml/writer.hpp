#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemto_lib/yaml/error.hpp"

namespace vemto_lib::yaml {

// Writes one block-style YAML document, without directives or a document-start marker.
//
// Mappings and sequences nested as values are indented by two spaces per level; an empty one is
// written in flow form, "{}" or "[]", after its key. Texts are written plain where they read back
// as the same text, as a literal block scalar when they hold line feeds, as a folded block scalar
// when longer than 80 characters, and double-quoted with escapes otherwise.
//
// Calls must nest properly: inside a mapping every value follows its key(). The first failure (a
// text that is not valid UTF-8, or a call out of place) is kept and returned by finish().
class Writer {
  public:
    void begin_mapping();
    void end_mapping();
    void key(std::string_view text);
    void begin_sequence();
    void end_sequence();

    void null();
    void flag(bool value);
    void unsigned_integer(std::uint64_t value);
    void text(std::string_view value);

    // The finished document, or the first failure.
    std::expected<std::string, Error> finish();

  private:
    enum class FrameKind { Mapping, Sequence };
    struct Frame {
        FrameKind kind;
        // Column of this collection's keys or dashes.
        std::size_t indent;
        bool has_entries = false;
        // The collection is the value of a key or an item, whose line is still open.
        bool in_slot = false;
    };

    // Starts the line of a value and gives the indentation a block scalar's lines are relative to.
    std::optional<std::size_t> begin_value();
    void write_scalar(std::string_view written);
    void begin_collection(FrameKind kind);
    void end_collection(FrameKind kind);
    void fail(std::string message);

    std::string out_;
    std::vector<Frame> frames_;
    bool key_pending_ = false;
    bool root_written_ = false;
    std::optional<Error> error_;
};

}  // namespace vemto_lib::yaml
