/*
 * Calls the group, env and parallel handlers on a state set up by the request fixture, whose save
 * counter and failing saves show when each handler saves. GroupHandlers gives the default group a
 * worker pool and wraps each request in its message type. The tests check that groups and worker
 * pools are created and removed together, and that refusals change nothing. They also check that a
 * broken pool ends the daemon with an emergency shutdown, that env changes reach only waiting
 * tasks, and that a failed save is reported while the change stays.
 */
#include "requests/groups.hpp"

#include <gtest/gtest.h>

#include "daemon/requests/request_fixture.hpp"
#include "support/fake_task_child.hpp"

namespace vemto::daemon::requests {
namespace {

using vemto_lib::message::create_failure_response;
using vemto_lib::message::create_success_response;
using vemto_lib::message::EnvRequest;
using vemto_lib::message::GroupRequest;
using vemto_lib::message::ParallelRequest;
using vemto_lib::task::Group;
using vemto_lib::task::GroupRunState;
using vemto_lib::task::TaskStatus;

// The group and env handlers against a state whose saves are counted and can be made to fail.
struct GroupHandlers : RequestContext {
    // Gives the default group an empty worker pool, like the one Add creates for each new group.
    GroupHandlers() { state.lock()->worker_pools.pools.emplace("default", state::WorkerPool{}); }

    DaemonResponse group(decltype(GroupRequest::variant) request) {
        return handle_group(context, state, GroupRequest{std::move(request)});
    }
    DaemonResponse env(decltype(EnvRequest::variant) request) {
        return handle_env(context, state, EnvRequest{std::move(request)});
    }
};

struct GroupsFixture : ::testing::Test, GroupHandlers {};

TEST_F(GroupsFixture, AddCreatesARunningGroupWithItsLimitAndAnEmptyPoolOnce) {
    // A limit of 0 is kept as given, while no limit becomes 1. The duplicate Add is refused and
    // not saved, hence two saves.
    EXPECT_EQ(group(GroupRequest::Add{"gpu", 0}),
              create_success_response("New group \"gpu\" has been created"));
    EXPECT_EQ(group(GroupRequest::Add{"cpu", std::nullopt}),
              create_success_response("New group \"cpu\" has been created"));
    EXPECT_EQ(group(GroupRequest::Add{"gpu", 4}),
              create_failure_response("Group \"gpu\" already exists"));

    auto locked = state.lock();
    EXPECT_EQ(locked->state.groups.at("gpu"), (Group{GroupRunState::Running, 0}));
    EXPECT_EQ(locked->state.groups.at("cpu"), (Group{GroupRunState::Running, 1}));
    ASSERT_TRUE(locked->worker_pools.pools.contains("gpu"));
    EXPECT_TRUE(locked->worker_pools.pools.at("gpu").empty());
    EXPECT_EQ(saves, 2);
}

TEST_F(GroupsFixture, ListAnswersEveryGroupInNameOrder) {
    group(GroupRequest::Add{"b", 3});
    // Listing only reads the state: the single save comes from the Add.
    const auto answer = group(GroupRequest::List{});
    const auto* listed = std::get_if<DaemonResponse::Group>(&answer.variant);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->response.groups,
              (std::map<std::string, Group>{{"b", {GroupRunState::Running, 3}},
                                            {"default", {GroupRunState::Running, 1}}}));
    EXPECT_EQ(saves, 1);
}

TEST_F(GroupsFixture, RemoveRefusesUnknownDefaultAndNonEmptyGroupsWithoutChanges) {
    group(GroupRequest::Add{"busy", std::nullopt});
    put_task(0, done(vemto_lib::task::TaskOutcome::Success{}), {}, "busy");
    // Names match case-sensitively, so "Busy" is unknown and the answer lists the existing names.
    // The default group can never be removed, and a group holding any task, even a finished one,
    // is kept.
    const struct {
        std::string name;
        std::string failure;
    } cases[] = {
        {"Busy", "Group Busy doesn't exists. Use one of these: [\"busy\", \"default\"]"},
        {"default", "You cannot delete the default group"},
        {"busy", "You cannot remove a group, if there're still tasks in it."},
    };
    for (const auto& test_case : cases) {
        EXPECT_EQ(group(GroupRequest::Remove{test_case.name}),
                  create_failure_response(test_case.failure));
    }
    // Nothing changed: both groups and pools remain, no shutdown was asked for, and only the Add
    // saved.
    auto locked = state.lock();
    EXPECT_EQ(locked->state.groups.size(), 2u);
    EXPECT_EQ(locked->worker_pools.pools.size(), 2u);
    EXPECT_FALSE(locked->shutdown);
    EXPECT_EQ(saves, 1);
}

TEST_F(GroupsFixture, RemoveDropsTheGroupWithItsPoolAndSaves) {
    group(GroupRequest::Add{"gpu", std::nullopt});
    EXPECT_EQ(group(GroupRequest::Remove{"gpu"}),
              create_success_response("Group \"gpu\" has been removed"));
    auto locked = state.lock();
    EXPECT_FALSE(locked->state.groups.contains("gpu"));
    EXPECT_FALSE(locked->worker_pools.pools.contains("gpu"));
    EXPECT_EQ(saves, 2);
}

TEST_F(GroupsFixture, ABrokenPoolEndsTheDaemonAndKeepsTheGroup) {
    const std::string missing_pool =
        "Encountered an group without an worker pool, while removing a group. This is a "
        "critical error. Please report this bug.";
    const std::string busy_pool =
        "Encountered a non-empty worker pool, while removing a group. This is a critical error. "
        "Please report this bug.";
    // A group whose pool is missing or still holds a child is answered with a failure and an
    // emergency shutdown, and the group is kept. In the non-empty case the child is killed once.
    for (const bool pool_is_missing : {true, false}) {
        GroupHandlers fixture;
        fixture.group(GroupRequest::Add{"gpu", std::nullopt});
        auto [child, record] = test::FakeTaskChild::make(4242);
        {
            // The block releases the lock before the handler takes it.
            auto locked = fixture.state.lock();
            if (pool_is_missing) {
                locked->worker_pools.pools.erase("gpu");
            } else {
                locked->worker_pools.insert_child("gpu", 0, 7, std::move(child));
            }
        }
        EXPECT_EQ(fixture.group(GroupRequest::Remove{"gpu"}),
                  create_failure_response(pool_is_missing ? missing_pool : busy_pool));
        auto locked = fixture.state.lock();
        EXPECT_EQ(locked->shutdown, state::ShutdownKind::Emergency);
        EXPECT_TRUE(locked->state.groups.contains("gpu"));
        EXPECT_EQ(record->kills, pool_is_missing ? 0 : 1);
    }
}

TEST_F(GroupsFixture, ParallelSetsAndSavesTheLimitOfAnExistingGroup) {
    // A limit of 0 is accepted and saved, while an unknown group is refused with the list of names
    // and not saved.
    EXPECT_EQ(handle_parallel(context, state, ParallelRequest{0, "default"}),
              create_success_response("Parallel tasks setting for group \"default\" adjusted"));
    EXPECT_EQ(state.lock()->state.groups.at("default").parallel_tasks, 0u);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(handle_parallel(context, state, ParallelRequest{3, "gpu"}),
              create_failure_response("Group gpu doesn't exists. Use one of these: [\"default\"]"));
    EXPECT_EQ(saves, 1);
}

TEST_F(GroupsFixture, EnvChangesOnlyWaitingTasks) {
    put_task(0, queued());
    put_task(1, TaskStatus::Stashed{std::nullopt});
    put_task(2, TaskStatus::Running{});
    put_task(3, TaskStatus::Locked::wrapping(queued()));
    put_task(4, done(vemto_lib::task::TaskOutcome::Success{}));
    const std::string refused = "You can only edit stashed or queued tasks";
    // Only queued and stashed tasks take an env change, and a Locked task is refused even when it
    // wraps a queued status.
    const struct {
        TaskId id;
        DaemonResponse expected;
    } cases[] = {
        {0, create_success_response("Environment variable set.")},
        {1, create_success_response("Environment variable set.")},
        {2, create_failure_response(refused)},
        {3, create_failure_response(refused)},
        {4, create_failure_response(refused)},
        {9, create_failure_response("No task with id 9")},
    };
    for (const auto& test_case : cases) {
        EXPECT_EQ(env(EnvRequest::Set{test_case.id, "KEY", "value"}), test_case.expected)
            << test_case.id;
    }
    EXPECT_EQ(state.lock()->state.tasks.at(1).envs.at("KEY"), "value");
    EXPECT_TRUE(state.lock()->state.tasks.at(2).envs.empty());
    // Two saves, one for each accepted Set.
    EXPECT_EQ(saves, 2);
}

TEST_F(GroupsFixture, EnvSetReplacesAndUnsetRemovesOrRefusesAMissingKey) {
    put_task(0, queued());
    env(EnvRequest::Set{0, "KEY", "first"});
    env(EnvRequest::Set{0, "KEY", "second"});
    EXPECT_EQ(state.lock()->state.tasks.at(0).envs.at("KEY"), "second");

    EXPECT_EQ(env(EnvRequest::Unset{0, "KEY"}),
              create_success_response("Environment variable unset."));
    // A second Unset finds no key and is refused without saving, so the three saves are the two
    // Sets and one Unset.
    EXPECT_EQ(env(EnvRequest::Unset{0, "KEY"}),
              create_failure_response("No environment variable with key 'KEY' found."));
    EXPECT_TRUE(state.lock()->state.tasks.at(0).envs.empty());
    EXPECT_EQ(saves, 3);
}

TEST_F(GroupsFixture, AFailedSaveIsAnsweredButTheChangeStays) {
    put_task(0, queued());
    failing_saves = true;
    // Each handler applies its change before saving, so the failure comes with the change in
    // place. Parallel on gpu succeeds in memory because the Add before it kept its group.
    const auto save_failure =
        create_failure_response("Failed to save state. This is a bug: disk full");
    EXPECT_EQ(env(EnvRequest::Set{0, "KEY", "value"}), save_failure);
    EXPECT_EQ(group(GroupRequest::Add{"gpu", std::nullopt}), save_failure);
    EXPECT_EQ(handle_parallel(context, state, ParallelRequest{4, "gpu"}), save_failure);
    auto locked = state.lock();
    EXPECT_EQ(locked->state.tasks.at(0).envs.at("KEY"), "value");
    EXPECT_TRUE(locked->state.groups.contains("gpu"));
    EXPECT_EQ(locked->state.groups.at("gpu").parallel_tasks, 4u);
}

}  // namespace
}  // namespace vemto::daemon::requests
