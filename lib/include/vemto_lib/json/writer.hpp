#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Appending JSON tokens straight into a text buffer; the caller writes the punctuation.
namespace vemto_lib::json {

// A quoted JSON string: quotation mark and backslash escaped, the control characters with their
// short escapes (\b \t \n \f \r) or \u00xx in lower case, every other byte unchanged.
void append_string(std::string& out, std::string_view text);

void append_unsigned(std::string& out, std::uint64_t value);
void append_signed(std::string& out, std::int64_t value);

}  // namespace vemto_lib::json
