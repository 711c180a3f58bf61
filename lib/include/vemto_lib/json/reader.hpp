#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

// A one-pass JSON pull reader: the caller asks for the value it expects next and fills its own
// records while the text is scanned once; no document tree is built.
namespace vemto_lib::json {

// Where reading stopped: the line counted from 1, the column as the bytes on that line before it.
struct Position {
    std::size_t line = 1;
    std::size_t column = 0;

    friend bool operator==(const Position&, const Position&) = default;
};

struct ReadError {
    std::string message;
    Position position;

    friend bool operator==(const ReadError&, const ReadError&) = default;
};

// "{message} at line {line} column {column}"
std::string format_read_error(const ReadError& error);

template <typename T>
using ReadResult = std::expected<T, ReadError>;

enum class ValueKind { object, array, string, number, boolean, null };

class Reader {
  public:
    // At most this many arrays and objects may be open at once.
    static constexpr std::size_t max_depth = 127;

    // `text` must be valid UTF-8 and outlive the reader.
    explicit Reader(std::string_view text) : text_(text) {}

    // The kind of the next value, after white space; nothing is consumed.
    ReadResult<ValueKind> peek();

    // Opens the object or array that peek() reported.
    ReadResult<void> begin_object();
    ReadResult<void> begin_array();

    // The key of the object's next member, with its colon consumed, or nothing once the object
    // has closed. The text stays valid until the next call that reads a string. A `likely` key,
    // one that needs no escapes, is recognised without a scan of the text when it is the next.
    ReadResult<std::optional<std::string_view>> next_key(std::string_view likely = {});

    // Closes an object whose members the caller has read; anything but its end is an error.
    ReadResult<void> end_object();

    // Whether the array holds another value; false once it has closed.
    ReadResult<bool> next_element();

    // Scalars of the expected kind; any other value gives an "invalid type" error.
    ReadResult<std::string_view> string(std::string_view expected = "a string");
    ReadResult<std::uint64_t> u64();
    ReadResult<std::int32_t> i32();

    // Consumes a null when one is next; true when it did.
    ReadResult<bool> null();

    // Consumes any one value, however nested.
    ReadResult<void> skip();

    // Only white space may follow the top-level value.
    ReadResult<void> finish();

    // An error at the current position.
    ReadError error(std::string message) const;

    // "invalid type: {what is next}, expected {expected}"; a scalar that is described is consumed.
    ReadError invalid_type(std::string_view expected);

  private:
    struct Number {
        enum class Kind { non_negative, negative, floating } kind;
        std::uint64_t magnitude = 0;  // of an integer
        double value = 0;
    };

    bool at_end() const { return index_ >= text_.size(); }
    char current() const { return text_[index_]; }
    void skip_white_space() {
        while (!at_end() &&
               (current() == ' ' || current() == '\n' || current() == '\t' || current() == '\r')) {
            ++index_;
        }
    }
    ReadResult<void> open(char bracket);
    // Past the comma before the next member of the open container; false once it has closed.
    ReadResult<bool> next_member(char close, std::string_view eof_message,
                                 std::string_view separator_message);
    ReadResult<std::string_view> read_string();
    // The rest of a string from `start` once its text needs unescaping.
    ReadResult<std::string_view> read_escaped_string(std::size_t start);
    ReadResult<Number> read_number();
    // One or more decimal digits, as a fraction or exponent needs them.
    ReadResult<void> read_digits();
    ReadResult<void> read_literal(std::string_view rest);
    ReadResult<std::string> describe_next();
    ReadResult<std::uint32_t> read_hex4();
    ReadResult<Number> expect_number(std::string_view expected);

    std::string_view text_;
    std::size_t index_ = 0;
    std::size_t depth_ = 0;
    // Whether the open container at each depth has yet to yield its first member.
    std::array<bool, max_depth + 1> first_{};
    std::string scratch_;
};

}  // namespace vemto_lib::json
