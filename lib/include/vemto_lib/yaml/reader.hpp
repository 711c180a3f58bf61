#pragma once

#include <cstddef>
#include <expected>
#include <istream>

#include "vemto_lib/yaml/error.hpp"
#include "vemto_lib/yaml/node.hpp"

namespace vemto_lib::yaml {

// Bounds that keep a hostile document from exhausting the stack or memory.
struct ReadLimits {
    // Collections nested inside each other.
    std::size_t max_depth = 128;
    // Nodes in the composed tree, counting every copy that an alias or a merge key makes.
    std::size_t max_nodes = 250'000;
};

// Reads exactly one YAML document from the stream, parsing it as the bytes arrive.
//
// A byte-order mark selects UTF-8, UTF-16LE or UTF-16BE; without one the input must be valid UTF-8.
// An input without any document (empty, or only blanks and comments) gives a null node: an empty
// plain scalar. A second document, a key repeated within one mapping (keys compare by text and
// explicit tag, whatever their quoting), an unknown alias and malformed merge keys are errors.
std::expected<Node, Error> read_document(std::istream& input, const ReadLimits& limits = {});

}  // namespace vemto_lib::yaml
