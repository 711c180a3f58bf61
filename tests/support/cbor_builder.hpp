#pragma once

// Builds CBOR test payloads in any form a client may send (indefinite lengths, tags, byte-string
// keys), so the tests read like the items they stand for.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vemto_test::cbor {

struct Item {
    std::vector<std::uint8_t> bytes;

    Item() = default;
    // Texts and integers convert implicitly, so maps read like {{"key", 1}}.
    Item(const char* text);
    Item(std::string_view text);
    Item(int value);
    Item(std::uint64_t value);
    Item(std::int64_t value);
};

Item head(std::uint8_t major, std::uint64_t argument);
Item bytes(std::string_view content);
Item array(std::initializer_list<Item> elements);
Item array(const std::vector<Item>& elements);
using Entries = std::vector<std::pair<Item, Item>>;
Item map(const Entries& entries);
Item indefinite_map(const Entries& entries);
Item indefinite_array(std::initializer_list<Item> elements);
// A text or byte string sent in chunks.
Item text_chunks(std::initializer_list<std::string_view> chunks);
Item byte_chunks(std::initializer_list<std::string_view> chunks);
Item tag(std::uint64_t number, const Item& item);
Item boolean(bool value);
Item null();
Item undefined();
Item float64(double value);
// Raw bytes from hex digits; blanks are ignored.
Item hex(std::string_view digits);
// Items one after another.
Item sequence(std::initializer_list<Item> items);
// `depth` arrays of one element each, around `innermost`.
Item nested_arrays(std::size_t depth, const Item& innermost);

}  // namespace vemto_test::cbor
