#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vemto_lib::yaml {

// Where a node starts in the document; zero-based, shown one-based in messages.
struct Mark {
    std::size_t line = 0;
    std::size_t column = 0;
};

enum class NodeKind { Scalar, Sequence, Mapping };

enum class ScalarStyle { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

struct MappingEntry;

// One composed YAML node. Aliases are already replaced by copies of their anchored node and merge
// keys ("<<") are already applied, so a mapping lists its own entries followed by the merged ones.
struct Node {
    NodeKind kind = NodeKind::Scalar;
    Mark mark;
    // The resolved tag as written ("tag:yaml.org,2002:str" for "!!str", "!" for the non-specific
    // tag); empty when the node carries none.
    std::string tag;

    // Scalars only.
    std::string text;
    ScalarStyle style = ScalarStyle::Plain;

    // Sequences only.
    std::vector<Node> items;
    // Mappings only, in document order; keys are unique.
    std::vector<MappingEntry> entries;
};

struct MappingEntry {
    Node key;
    Node value;
};

}  // namespace vemto_lib::yaml
