/*
 * Builds CBOR encodings byte by byte for tests. head writes the initial byte: the major type goes
 * in the top three bits, and the argument goes either in the low five bits or in 1, 2, 4 or 8
 * following big-endian bytes. Strings, arrays, maps and tags are a head followed by their content.
 * The indefinite forms open with a fixed byte and close with the break byte ff. Items are plain
 * byte vectors joined by append, so nothing checks that the result is well formed.
 */
#include "support/cbor_builder.hpp"

#include <bit>
#include <stdexcept>

namespace vemto_test::cbor {
namespace {

void append(Item& to, const Item& item) {
    to.bytes.insert(to.bytes.end(), item.bytes.begin(), item.bytes.end());
}

// The head's argument is the byte count of the content, not a character count.
Item string_item(std::uint8_t major, std::string_view content) {
    Item item = head(major, content.size());
    item.bytes.insert(item.bytes.end(), content.begin(), content.end());
    return item;
}

// 5f and 7f open an indefinite byte string and text string; each part is a definite string of the
// same major type.
Item chunks(std::uint8_t major, std::initializer_list<std::string_view> parts) {
    Item item = hex(major == 2 ? "5f" : "7f");
    for (auto part : parts) {
        append(item, string_item(major, part));
    }
    append(item, hex("ff"));
    return item;
}

}  // namespace

Item head(std::uint8_t major, std::uint64_t argument) {
    Item item;
    const auto initial = static_cast<std::uint8_t>(major << 5);
    if (argument < 24) {
        item.bytes.push_back(initial | static_cast<std::uint8_t>(argument));
        return item;
    }
    // Picks the smallest width that holds the argument; 24 + countr_zero(width) maps widths 1, 2,
    // 4 and 8 to 24 through 27. For example, 500 with major type 0 gives 19 01 f4.
    int width = argument <= 0xFF ? 1 : argument <= 0xFFFF ? 2 : argument <= 0xFFFFFFFF ? 4 : 8;
    item.bytes.push_back(initial |
                         static_cast<std::uint8_t>(24 + std::countr_zero(unsigned(width))));
    for (int i = width - 1; i >= 0; --i) {
        item.bytes.push_back(static_cast<std::uint8_t>(argument >> (8 * i)));
    }
    return item;
}

Item::Item(const char* text) : Item(std::string_view(text)) {}
Item::Item(std::string_view text) : bytes(string_item(3, text).bytes) {}
// An int goes through int64 so that negative values get major type 1.
Item::Item(int value) : Item(static_cast<std::int64_t>(value)) {}
Item::Item(std::uint64_t value) : bytes(head(0, value).bytes) {}
// A negative n is major type 1 with argument -1 - n, so -1 gives 20 and -500 gives 39 01 f3. -1 -
// n cannot overflow, even for the lowest int64.
Item::Item(std::int64_t value)
    : bytes(value >= 0 ? head(0, static_cast<std::uint64_t>(value)).bytes
                       : head(1, static_cast<std::uint64_t>(-1 - value)).bytes) {}

Item bytes(std::string_view content) {
    return string_item(2, content);
}

Item array(std::initializer_list<Item> elements) {
    return array(std::vector<Item>(elements));
}

Item array(const std::vector<Item>& elements) {
    Item item = head(4, elements.size());
    for (const auto& element : elements) {
        append(item, element);
    }
    return item;
}

Item map(const Entries& entries) {
    Item item = head(5, entries.size());
    for (const auto& [key, value] : entries) {
        append(item, key);
        append(item, value);
    }
    return item;
}

Item indefinite_array(std::initializer_list<Item> elements) {
    Item item = hex("9f");
    for (const auto& element : elements) {
        append(item, element);
    }
    append(item, hex("ff"));
    return item;
}

Item indefinite_map(const Entries& entries) {
    Item item = hex("bf");
    for (const auto& [key, value] : entries) {
        append(item, key);
        append(item, value);
    }
    append(item, hex("ff"));
    return item;
}

Item text_chunks(std::initializer_list<std::string_view> parts) {
    return chunks(3, parts);
}
Item byte_chunks(std::initializer_list<std::string_view> parts) {
    return chunks(2, parts);
}

Item tag(std::uint64_t number, const Item& tagged) {
    Item item = head(6, number);
    append(item, tagged);
    return item;
}

Item boolean(bool value) {
    return hex(value ? "f5" : "f4");
}
Item null() {
    return hex("f6");
}
Item undefined() {
    return hex("f7");
}

// fb announces a double; its IEEE bits follow, most significant byte first.
Item float64(double value) {
    Item item = hex("fb");
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (int i = 7; i >= 0; --i) {
        item.bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    return item;
}

Item hex(std::string_view digits) {
    Item item;
    int pending = -1;
    for (char c : digits) {
        if (c == ' ') {
            continue;
        }
        int nibble = c >= '0' && c <= '9'   ? c - '0'
                     : c >= 'a' && c <= 'f' ? c - 'a' + 10
                     : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                            : -1;
        if (nibble < 0) {
            throw std::invalid_argument("not a hex digit");
        }
        // pending holds the high digit until its partner arrives.
        if (pending < 0) {
            pending = nibble;
        } else {
            item.bytes.push_back(static_cast<std::uint8_t>(pending * 16 + nibble));
            pending = -1;
        }
    }
    return item;
}

Item sequence(std::initializer_list<Item> items) {
    Item all;
    for (const auto& item : items) {
        append(all, item);
    }
    return all;
}

// 81 is an array of one element, so depth 3 gives 81 81 81 before the innermost item.
Item nested_arrays(std::size_t depth, const Item& innermost) {
    Item item;
    item.bytes.assign(depth, 0x81);
    append(item, innermost);
    return item;
}

}  // namespace vemto_test::cbor
