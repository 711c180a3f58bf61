/*
 * Checks how StateHandle's lock behaves when a holder leaves: a holder that leaves normally keeps
 * the lock usable, even after emptying the groups. A holder that leaves by an exception poisons
 * it, so the next lock through any copy of the handle ends the process with exit code 101 and a
 * poisoned-lock message.
 */
#include "state/state_handle.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vemto::daemon::state {
namespace {

TEST(StateHandleDeathTest, AHolderThatLeavesByAnExceptionPoisonsTheLockForEveryoneAfter) {
    StateHandle handle(new_state());
    handle.lock()->state.groups.erase("default");  // an ordinary holder leaves it usable
    EXPECT_TRUE(handle.lock()->state.groups.empty());
    try {
        auto locked = handle.lock();
        locked->shutdown = ShutdownKind::Graceful;
        throw std::runtime_error("failed half way");
    } catch (const std::runtime_error&) {
    }
    // The copy shares the poisoned lock.
    const StateHandle clone = handle;
    EXPECT_EXIT(clone.lock(), ::testing::ExitedWithCode(101), "The state lock is poisoned");
}

}  // namespace
}  // namespace vemto::daemon::state
