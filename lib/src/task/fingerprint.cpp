/*
 * Computes a keyed 128-bit SipHash digest of a Task. Encoder walks the task's described fields
 * recursively and writes lengths and tags, so that distinct tasks give distinct byte strings.
 * TaskFingerprinter then hashes that string with a key drawn at random when the fingerprinter is
 * built. As a result, digests from two fingerprinters do not match. The encoding buffer is a
 * member and is reused by every call.
 */
#include "vemto_lib/task/fingerprint.hpp"

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

#include "task/descriptions.hpp"

namespace vemto_lib::task {
namespace {

// Lets Encoder recognise map elements: a std::map's value_type is std::pair<const K, V>, which
// matches this specialisation with A = const K.
template <class T>
inline constexpr bool is_pair = false;
template <class A, class B>
inline constexpr bool is_pair<std::pair<A, B>> = true;

// Writes a value so that no two different values give the same bytes: every string and
// collection carries its length, every optional and variant says which it holds.
class Encoder {
  public:
    explicit Encoder(std::string& out) : out_(out) {}

    // Writes the value's eight bytes in host byte order.
    void number(std::uint64_t value) {
        char bytes[sizeof value];
        std::memcpy(bytes, &value, sizeof value);
        out_.append(bytes, sizeof bytes);
    }

    template <class T>
    void value(const T& value) {
        // Integers and enums are widened to 64 bits. For example, a priority of -1 becomes
        // 18446744073709551615, which is still distinct from any non-negative priority.
        if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
            number(static_cast<std::uint64_t>(value));
        } else if constexpr (std::is_same_v<T, std::string>) {
            number(value.size());
            out_.append(value);
        } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
            this->value(value.native());
        } else if constexpr (std::is_same_v<T, DateTime>) {
            // A DateTime is three numbers. A negative offset wraps when widened but stays
            // distinct.
            number(static_cast<std::uint64_t>(value.unix_seconds()));
            number(value.nanosecond());
            number(static_cast<std::uint64_t>(value.offset_seconds()));
        } else if constexpr (record::is_optional<T>) {
            number(value.has_value());
            if (value) {
                this->value(*value);
            }
        } else if constexpr (record::is_unique_ptr<T>) {
            // Encodes the pointee, not the pointer, so equal wrapped statuses encode alike.
            this->value(*value);
        } else if constexpr (is_pair<T>) {
            this->value(value.first);
            this->value(value.second);
        } else if constexpr (record::is_vector<T> || record::is_map<T>) {
            number(value.size());
            for (const auto& element : value) {
                this->value(element);
            }
        } else if constexpr (record::Enumeration<T>) {
            // The alternative's index comes first, so two alternatives with identical payloads
            // still differ.
            number(value.variant.index());
            std::visit([this](const auto& alternative) { this->alternative(alternative); },
                       value.variant);
        } else if constexpr (record::Described<T>) {
            // Fields go in description order, and field names are not written.
            record::for_each_field<T>(
                [&](const auto& field) { this->value(value.*field.member); });
        } else {
            // !sizeof(T) depends on T, so the assertion fires only when an unhandled type is
            // actually instantiated.
            static_assert(!sizeof(T), "a task field of a kind the fingerprint does not know");
        }
    }

  private:
    // An empty alternative adds nothing after its index. An alternative that is not a described
    // record is encoded through its payload.
    template <class A>
    void alternative(const A& alternative) {
        if constexpr (record::Described<A>) {
            value(alternative);
        } else if constexpr (!std::is_empty_v<A>) {
            value(record::payload_of(alternative));
        }
    }

    // Refers to the caller's buffer; the Encoder must not outlive it.
    std::string& out_;
};

}  // namespace

TaskFingerprinter::TaskFingerprinter() : key_(hash::random_sip_key()) {}

// encoding_ is cleared so no bytes from the previous task remain. Because the buffer is shared,
// calls on one instance must not overlap.
hash::Digest128 TaskFingerprinter::fingerprint(const Task& task) {
    encoding_.clear();
    Encoder(encoding_).value(task);
    hash::SipHasher128 hasher(key_);
    hasher.update(encoding_);
    return hasher.finish();
}

}  // namespace vemto_lib::task
