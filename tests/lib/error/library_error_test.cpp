/*
 * Checks how LibraryError variants are shown: format_library_error and fmt formatting give the
 * display text, and debug_library_error gives a compact or multi-line debug text. It also checks
 * that the three I/O variants expose an IoError through library_error_source and the other tested
 * ones do not. Further cases cover map_io_path_error passing values through and wrapping failures
 * as IoPath, and how IoError keeps OS codes from std and asio error codes.
 */
#include "vemto_lib/error/library_error.hpp"

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <cerrno>
#include <cstring>
#include <vector>

namespace vemto_lib::error {
namespace {

using E = LibraryError;

// An OS error shows the system message followed by its raw code in parentheses, here 2 for ENOENT.
const std::string enoent_text = std::string(std::strerror(ENOENT)) + " (os error 2)";

TEST(LibraryError, DisplayAndDebugTexts) {
    struct Case {
        LibraryError error;
        std::string display;
        std::string debug;
    };
    // Display texts add a fixed lead-in per variant, often followed by a colon, a newline and the
    // message; debug texts give the variant name and its fields with strings quoted and escaped.
    // IoPath quotes its path with backslashes doubled, and UnexpectedPayload decodes its raw CBOR
    // bytes, pretty-printing the value in the display and keeping it on one line in the debug
    // text.
    const std::vector<Case> cases = {
        {E::InvalidPath{"no home"}, "Error while building path: no home",
         R"(InvalidPath("no home"))"},
        {E::CertificateFailure{"bad"}, "Invalid or malformed certificate: bad",
         R"(CertificateFailure("bad"))"},
        {E::Connection{"refused \"x\""}, "refused \"x\"", R"(Connection("refused \"x\""))"},
        {E::EmptyPayload{}, "Got an empty payload", "EmptyPayload"},
        {E::MessageDeserialization{"eof"}, "Couldn't deserialize message:\neof",
         R"(MessageDeserialization("eof"))"},
        // {"k": -5}
        {E::UnexpectedPayload{{0xa1, 0x61, 0x6b, 0x24}},
         "Got unexpected but valid message. Are you up-to-date?:\n"
         "Map(\n"
         "    {\n"
         "        Text(\n"
         "            \"k\",\n"
         "        ): Integer(\n"
         "            -5,\n"
         "        ),\n"
         "    },\n"
         ")",
         R"(UnexpectedPayload(Map({Text("k"): Integer(-5)})))"},
        {E::MessageSerialization{"x"}, "Couldn't serialize message:\nx",
         R"(MessageSerialization("x"))"},
        {E::MessageTooBig{5000, 4096},
         "Requested message size of 5000 with only 4096 being allowed.",
         "MessageTooBig(5000, 4096)"},
        {E::ConfigDeserialization{"line 3"}, "Error while reading configuration:\nline 3",
         R"(ConfigDeserialization("line 3"))"},
        {E::Generic{"You cannot remove the default group."},
         "Some error occurred. You cannot remove the default group.",
         R"(Generic("You cannot remove the default group."))"},
        {E::Io{"creating main directory", IoError::from_os(ENOENT)},
         "I/O error while creating main directory:\n" + enoent_text,
         R"(Io { context: "creating main directory", source: Os { code: 2, kind: NotFound, message: ")" +
             std::string(std::strerror(ENOENT)) + R"(" } })"},
        {E::RawIo{IoError::from_kind(IoError::Kind::UnexpectedEof)},
         "Unexpected I/O error:\nunexpected end of file", "RawIo(Kind(UnexpectedEof))"},
        {E::IoPath{"C:\\a\\b.txt", "removing pid file", IoError::from_os(ENOENT)},
         "I/O error at path \"C:\\\\a\\\\b.txt\" while removing pid file:\n" + enoent_text,
         R"(IoPath { path: "C:\\a\\b.txt", context: "removing pid file", source: Os { code: 2, kind: NotFound, message: ")" +
             std::string(std::strerror(ENOENT)) + R"(" } })"},
        {E::NoUsername{" (no entry)"},
         "Unable to detect the username for the current user. (no entry)",
         R"x(NoUsername(" (no entry)"))x"},
        {E::UnixSocketExists{},
         "There seems to be an active vemto daemon.\nIf you're sure there isn't, please remove "
         "the socket inside the vemto_directory manually.",
         "UnixSocketExists"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_library_error(c.error), c.display);
        // fmt formatting must match format_library_error exactly.
        EXPECT_EQ(fmt::format("{}", c.error), c.display);
        EXPECT_EQ(debug_library_error(c.error), c.debug);
    }
}

TEST(LibraryError, MultiLineDebugOfARecordVariant) {
    // from_kind with a message gives a Custom source.
    const LibraryError error = E::Io{"x", IoError::from_kind(IoError::Kind::Other, "m")};
    // Passing true gives multi-line output: one field per line, four spaces of indent per level,
    // and a comma after every field.
    EXPECT_EQ(debug_library_error(error, true),
              "Io {\n"
              "    context: \"x\",\n"
              "    source: Custom {\n"
              "        kind: Other,\n"
              "        error: \"m\",\n"
              "    },\n"
              "}");
}

TEST(LibraryError, OnlyIoVariantsHaveACause) {
    // One shared IoError, so each source can be compared with the value it was built from.
    const IoError io = IoError::from_os(EACCES);
    struct Case {
        LibraryError error;
        bool has_cause;
    };
    const std::vector<Case> cases = {
        {E::EmptyPayload{}, false}, {E::UnixSocketExists{}, false},
        {E::Generic{"x"}, false},   {E::Io{"c", io}, true},
        {E::RawIo{io}, true},       {E::IoPath{"/p", "c", io}, true},
    };
    for (const auto& c : cases) {
        // library_error_source gives a pointer to the IoError cause, or null when the variant
        // carries none.
        const IoError* source = library_error_source(c.error);
        ASSERT_EQ(source != nullptr, c.has_cause) << debug_library_error(c.error);
        if (source) {
            EXPECT_EQ(*source, io);
        }
    }
}

TEST(MapIoPathError, PassesValuesAndWrapsFailures) {
    // A success passes through with its value, and std::expected<void> works as well.
    auto value = map_io_path_error(std::expected<int, IoError>(7), "/tmp/x", "reading");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, 7);

    auto nothing = map_io_path_error(std::expected<void, IoError>(), "/tmp/x", "reading");
    EXPECT_TRUE(nothing.has_value());

    const IoError io = IoError::from_os(ENOENT);
    // The failure becomes an IoPath holding the path, the context and the original IoError as its
    // source.
    auto failed = map_io_path_error(std::expected<void, IoError>(std::unexpected(io)), "/tmp/x",
                                    "opening config file");
    ASSERT_FALSE(failed.has_value());
    const auto* path_error = std::get_if<E::IoPath>(&failed.error().variant);
    ASSERT_NE(path_error, nullptr);
    EXPECT_EQ(path_error->path, "/tmp/x");
    EXPECT_EQ(path_error->context, "opening config file");
    ASSERT_NE(library_error_source(failed.error()), nullptr);
    EXPECT_EQ(*library_error_source(failed.error()), io);
}

TEST(IoError, ErrorCodesKeepTheirOsCode) {
    // A std::errc code keeps the matching errno value and is mapped to a kind.
    const auto from_code =
        IoError::from_error_code(std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(from_code.os_code(), EACCES);
    EXPECT_EQ(from_code.kind(), IoError::Kind::PermissionDenied);
    // asio error codes convert the same way, and the display text adds the raw code after the
    // message.
    const auto from_socket = IoError::from_error_code(asio::error::address_in_use);
    EXPECT_EQ(from_socket.os_code(), EADDRINUSE);
    EXPECT_EQ(from_socket.display_text(), "Address already in use (os error 98)");
    // With an explicit message, the display text is that message alone, with no code.
    EXPECT_EQ(IoError::from_kind(IoError::Kind::InvalidData, "bad json").display_text(),
              "bad json");
}

}  // namespace
}  // namespace vemto_lib::error
