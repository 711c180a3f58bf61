/*
 * Renders each LibraryError alternative in three ways. format_library_error gives the message
 * shown to users, write_debug gives a structured debug form through DebugWriter, and
 * library_error_source gives the underlying IoError for the three I/O alternatives. All three
 * dispatch with std::visit over an Overloaded set of lambdas. The first two have a lambda for
 * every alternative, so an alternative added without one fails to compile there;
 * library_error_source has a catch-all and returns null for it. UnexpectedPayload keeps encoded
 * bytes that are decoded again each time they are shown.
 */
#include "vemto_lib/error/library_error.hpp"

#include <fmt/format.h>

#include "vemto_lib/cbor/debug.hpp"
#include "vemto_lib/cbor/decode.hpp"
#include "vemto_lib/format/debug.hpp"

namespace vemto_lib::error {
namespace {

// Inherits the call operator of each lambda passed in, so overload resolution inside std::visit
// picks the one matching the alternative's type. Class template argument deduction builds it from
// the braced list of lambdas.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

using E = LibraryError;

// The payload was checked to be well-formed when the error was made, so it always decodes.
cbor::Value payload_value(const E::UnexpectedPayload& e) {
    // Should decoding fail after all, a CBOR null is shown instead of the payload.
    return cbor::decode_value(e.payload).value_or(cbor::Value{cbor::Null{}});
}

}  // namespace

std::string format_library_error(const LibraryError& error) {
    return std::visit(
        Overloaded{
            [](const E::InvalidPath& e) {
                return fmt::format("Error while building path: {}", e.text);
            },
            [](const E::CertificateFailure& e) {
                return fmt::format("Invalid or malformed certificate: {}", e.text);
            },
            [](const E::Connection& e) { return e.text; },
            [](const E::EmptyPayload&) { return std::string("Got an empty payload"); },
            [](const E::MessageDeserialization& e) {
                return fmt::format("Couldn't deserialize message:\n{}", e.text);
            },
            [](const E::UnexpectedPayload& e) {
                // The decoded payload is formatted multi-line, so the message ends with an
                // indented dump of the unexpected value.
                return "Got unexpected but valid message. Are you up-to-date?:\n" +
                       format::debug_text(payload_value(e), true);
            },
            [](const E::MessageSerialization& e) {
                return fmt::format("Couldn't serialize message:\n{}", e.text);
            },
            [](const E::MessageTooBig& e) {
                return fmt::format("Requested message size of {} with only {} being allowed.",
                                   e.requested, e.allowed);
            },
            [](const E::ConfigDeserialization& e) {
                return fmt::format("Error while reading configuration:\n{}", e.text);
            },
            [](const E::Generic& e) { return fmt::format("Some error occurred. {}", e.text); },
            [](const E::Io& e) {
                return fmt::format("I/O error while {}:\n{}", e.context, e.source);
            },
            [](const E::RawIo& e) { return fmt::format("Unexpected I/O error:\n{}", e.source); },
            [](const E::IoPath& e) {
                // The path goes through its debug form, so it appears quoted and escaped, with
                // bytes that are not UTF-8 shown as \x escapes.
                return fmt::format("I/O error at path {} while {}:\n{}", format::debug_text(e.path),
                                   e.context, e.source);
            },
            [](const E::NoUsername& e) {
                return fmt::format("Unable to detect the username for the current user.{}", e.text);
            },
            [](const E::UnixSocketExists&) {
                return std::string(
                    "There seems to be an active vemto daemon.\nIf you're sure there isn't, "
                    "please remove the socket inside the vemto_directory manually.");
            },
        },
        error.variant);
}

void write_debug(format::DebugWriter& w, const LibraryError& error) {
    std::visit(
        Overloaded{
            [&](const E::InvalidPath& e) { format::write_variant(w, "InvalidPath", e.text); },
            [&](const E::CertificateFailure& e) {
                format::write_variant(w, "CertificateFailure", e.text);
            },
            [&](const E::Connection& e) { format::write_variant(w, "Connection", e.text); },
            [&](const E::EmptyPayload&) { w.raw("EmptyPayload"); },
            [&](const E::MessageDeserialization& e) {
                format::write_variant(w, "MessageDeserialization", e.text);
            },
            [&](const E::UnexpectedPayload& e) {
                format::write_variant(w, "UnexpectedPayload", payload_value(e));
            },
            [&](const E::MessageSerialization& e) {
                format::write_variant(w, "MessageSerialization", e.text);
            },
            [&](const E::MessageTooBig& e) {
                format::write_variant(w, "MessageTooBig", e.requested, e.allowed);
            },
            [&](const E::ConfigDeserialization& e) {
                format::write_variant(w, "ConfigDeserialization", e.text);
            },
            [&](const E::Generic& e) { format::write_variant(w, "Generic", e.text); },
            [&](const E::Io& e) {
                // Io and IoPath carry several parts, so they are written as records with field
                // names rather than as positional variants.
                w.begin_record("Io");
                w.field("context", e.context);
                w.field("source", e.source);
                w.end_record();
            },
            [&](const E::RawIo& e) { format::write_variant(w, "RawIo", e.source); },
            [&](const E::IoPath& e) {
                w.begin_record("IoPath");
                w.field("path", e.path);
                w.field("context", e.context);
                w.field("source", e.source);
                w.end_record();
            },
            [&](const E::NoUsername& e) { format::write_variant(w, "NoUsername", e.text); },
            [&](const E::UnixSocketExists&) { w.raw("UnixSocketExists"); },
        },
        error.variant);
}

std::string debug_library_error(const LibraryError& error, bool multi_line) {
    // Delegates to format::debug_text, with multi_line choosing the indented layout.
    return format::debug_text(error, multi_line);
}

// The returned pointer refers into error's variant, so it stays valid only while error lives and
// holds the same alternative. It is null for every non-I/O alternative.
const IoError* library_error_source(const LibraryError& error) {
    return std::visit(Overloaded{
                          [](const E::Io& e) { return &e.source; },
                          [](const E::RawIo& e) { return &e.source; },
                          [](const E::IoPath& e) { return &e.source; },
                          [](const auto&) -> const IoError* { return nullptr; },
                      },
                      error.variant);
}

}  // namespace vemto_lib::error
