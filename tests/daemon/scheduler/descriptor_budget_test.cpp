#include "scheduler/descriptor_budget.hpp"

#include <gtest/gtest.h>

namespace vemto::daemon::scheduler {
namespace {

// A use with `free` descriptors free under `limit`.
platform::DescriptorUse with_free(std::size_t limit, std::size_t free) {
    return {limit, limit - free};
}

// A start keeps a quarter of a small limit free, at most 256, besides the eight it needs itself.
TEST(DescriptorBudget, ATaskStartsOnlyWhileItsReserveAndItsOwnNeedsAreFree) {
    const struct {
        std::size_t limit;
        std::size_t free;
        bool starts;
    } cases[] = {
        {64, 16 + 8, true},     {64, 16 + 7, false},   {1024, 256 + 8, true},
        {1024, 256 + 7, false}, {4096, 256 + 8, true}, {4096, 256 + 7, false},
        {4096, 4096, true},     {64, 0, false},
    };
    for (const auto& test_case : cases) {
        EXPECT_EQ(!task_start_shortage(with_free(test_case.limit, test_case.free)),
                  test_case.starts)
            << test_case.free << " free of " << test_case.limit;
    }
    EXPECT_EQ(*task_start_shortage(with_free(1024, 263)),
              "761 of 1024 in use, 256 kept for clients and saves");
}

TEST(DescriptorBudget, AClientKeepsAFileOpenOnlyAboveWhatTheDaemonKeeps) {
    EXPECT_EQ(kept_for_the_daemon, 18u);
    EXPECT_TRUE(may_open_for_a_client(with_free(64, 19)));
    EXPECT_FALSE(may_open_for_a_client(with_free(64, 18)));
    EXPECT_FALSE(may_open_for_a_client(with_free(1024, 0)));
}

}  // namespace
}  // namespace vemto::daemon::scheduler
