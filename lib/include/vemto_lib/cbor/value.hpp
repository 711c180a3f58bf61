#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace vemto_lib::cbor {

// A CBOR integer covers -2^64 .. 2^64-1: a magnitude and a sign.
// A negative integer stores the CBOR argument n, meaning the value -1 - n.
struct Integer {
    bool negative = false;
    std::uint64_t argument = 0;

    friend bool operator==(const Integer&, const Integer&) = default;
};

struct Null {
    friend bool operator==(const Null&, const Null&) = default;
};

struct Value;
// A record rather than a std::pair, which may not be named with an incomplete Value: clang
// refuses it where GCC lets it pass.
struct MapEntry;

using Bytes = std::vector<std::uint8_t>;
using Array = std::vector<Value>;
using Map = std::vector<MapEntry>;

// A tagged value; the tagged item is boxed so that Value stays a plain recursive type.
struct Tag {
    std::uint64_t number = 0;
    std::shared_ptr<const Value> item;
};

// One decoded CBOR data item of any kind, as far as the daemon needs to show it in error texts.
struct Value {
    std::variant<Integer, Bytes, double, std::string, bool, Null, Tag, Array, Map> data;
};

struct MapEntry {
    Value key;
    Value value;
};

}  // namespace vemto_lib::cbor
