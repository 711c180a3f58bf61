/*
 * Checks the wire numbers and text forms of the task signal and shutdown kind enums: the byte each
 * enumerator casts to, the lowercase name fmt prints and the enumerator name debug_text gives.
 * Each test compares against a fixed table, so reordering enumerators fails here.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <vector>

#include "vemto_lib/format/debug.hpp"
#include "vemto_lib/message/shutdown_kind.hpp"
#include "vemto_lib/message/task_signal.hpp"

namespace vemto_lib::message {
namespace {

TEST(TaskSignal, DisplayAndDebugTexts) {
    struct Case {
        TaskSignal signal;
        std::uint8_t wire_value;
        const char* display;
        const char* debug;
    };
    const std::vector<Case> cases = {
        {TaskSignal::SigInt, 0, "sigint", "SigInt"},
        {TaskSignal::SigKill, 1, "sigkill", "SigKill"},
        {TaskSignal::SigTerm, 2, "sigterm", "SigTerm"},
        {TaskSignal::SigCont, 3, "sigcont", "SigCont"},
        {TaskSignal::SigStop, 4, "sigstop", "SigStop"},
    };
    for (const auto& c : cases) {
        // The byte each signal casts to is its number on the wire, so the table pins the
        // enumerator order from SigInt as 0 to SigStop as 4.
        EXPECT_EQ(static_cast<std::uint8_t>(c.signal), c.wire_value);
        EXPECT_EQ(fmt::format("{}", c.signal), c.display);
        EXPECT_EQ(format::debug_text(c.signal), c.debug);
    }
    // Format specs apply to the display name as to a string: ">9" right-aligns the 7 letters of
    // "sigterm" behind two spaces.
    EXPECT_EQ(fmt::format("[{:>9}]", TaskSignal::SigTerm), "[  sigterm]");
    // Precision 4 cuts "sigstop" to "sigs" before '-' fills it out to width 8 on the right.
    EXPECT_EQ(fmt::format("[{:-<8.4}]", TaskSignal::SigStop), "[sigs----]");
}

TEST(ShutdownKind, ValuesAndNames) {
    EXPECT_EQ(static_cast<std::uint8_t>(ShutdownKind::Emergency), 0);
    EXPECT_EQ(static_cast<std::uint8_t>(ShutdownKind::Graceful), 1);
    EXPECT_EQ(format::debug_text(ShutdownKind::Emergency), "Emergency");
    EXPECT_EQ(format::debug_text(ShutdownKind::Graceful), "Graceful");
}

}  // namespace
}  // namespace vemto_lib::message
