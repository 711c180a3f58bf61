/*
 * Checks how ErrorReport builds and prints a cause chain. from() places the formatted library
 * error first and its I/O cause after it, and each context() puts a new message in front.
 * multi_line prints the top message, then numbers the causes from 0 under "Caused by:", indenting
 * continuation lines beneath the entry text. A single cause is printed unnumbered.
 */
#include "errors/error_report.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "vemto_lib/error/library_error.hpp"

namespace vemto::daemon::errors {
namespace {

using vemto_lib::error::IoError;
using vemto_lib::error::LibraryError;

TEST(ErrorReport, KeepsTheLibraryErrorAndItsIoCauseUnderEachContext) {
    const LibraryError error =
        LibraryError::IoPath{"/run/vemto.pid", "removing pid file", IoError::from_os(ENOENT)};
    ErrorReport report =
        ErrorReport::from(error).context("Failed to create pid file.").context("Outer.");

    // Two contexts, the library error and its IoError cause make four entries, outermost first.
    ASSERT_EQ(report.chain().size(), 4u);
    EXPECT_EQ(report.message(), "Outer.");
    EXPECT_EQ(report.chain()[1], "Failed to create pid file.");
    EXPECT_EQ(report.chain()[2], vemto_lib::error::format_library_error(error));
    EXPECT_EQ(report.chain()[3], "No such file or directory (os error 2)");
    EXPECT_EQ(report.multi_line(),
              "Outer.\n\nCaused by:\n"
              "    0: Failed to create pid file.\n"
              "    1: I/O error at path \"/run/vemto.pid\" while removing pid file:\n"
              "       No such file or directory (os error 2)\n"
              "    2: No such file or directory (os error 2)");
}

TEST(ErrorReport, MultiLineFormOfShortChains) {
    EXPECT_EQ(ErrorReport("Received invalid secret").multi_line(), "Received invalid secret");
    EXPECT_EQ(ErrorReport::from(LibraryError::Generic{"x"}).chain().size(), 1u);
    EXPECT_EQ(ErrorReport("inner\ntwo").context("outer").multi_line(),
              "outer\n\nCaused by:\n    inner\n    two");
}

}  // namespace
}  // namespace vemto::daemon::errors
