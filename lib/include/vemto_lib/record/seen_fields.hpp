#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What every record reader (CBOR messages, YAML settings, the JSON state file) holds against the
// keys of a record: a known key may come once, and no required field may be missing. The texts
// are the ones clients and users know.
namespace vemto_lib::record {

std::string duplicate_field_text(std::string_view key);
std::string missing_field_text(std::string_view key);

// The fields of one record met so far; a record has at most 64 fields.
class SeenFields {
  public:
    // Marks field `index`, whose key is `key`; the duplicate-field text when it was met before.
    std::optional<std::string> mark(std::size_t index, std::string_view key) {
        const std::uint64_t bit = std::uint64_t{1} << index;
        if ((bits_ & bit) != 0) {
            return duplicate_field_text(key);
        }
        bits_ |= bit;
        return std::nullopt;
    }

    bool contains(std::size_t index) const { return (bits_ & std::uint64_t{1} << index) != 0; }

  private:
    std::uint64_t bits_ = 0;
};

}  // namespace vemto_lib::record
